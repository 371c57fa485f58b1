# Times tarvix::tau_sph_cpp against (a) the straightforward pair loop in the
# package's order of operations (tests/testthat/straightforward.cpp, built
# with R's default flags) and (b) what an R user would write instead (unit difference
# vectors, then crossprod), in one process with interleaved repetitions.
# Prints a table of median times and ratios, writes it to bench/results.md
# and draws bench/speedup.png (log-log).
# Run from anywhere: Rscript bench/bench.R [repetitions [engine cap]]
# (cap 2 times the AVX2 engine alone on an AVX-512 machine, 1 the portable
# one; the results then go to results-cap<N>.md and speedup-cap<N>.png).
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
root <- normalizePath(file.path(here, ".."))
opts <- as.integer(commandArgs(trailingOnly = TRUE))
reps <- if (length(opts) >= 1L && !is.na(opts[1])) opts[1] else 7L
engine_cap <- if (length(opts) >= 2L) opts[2] else NA_integer_
suffix <- if (is.na(engine_cap)) "" else paste0("-cap", engine_cap)
source(file.path(root, "tools", "install.R"))

# Both helpers with R's default flags, whatever the user's Makevars say.
Sys.setenv(R_MAKEVARS_USER = file.path(tempdir(), "no-makevars"))
cache <- file.path(root, ".build", "bench-cache")
Rcpp::sourceCpp(file.path(root, "tests", "testthat", "straightforward.cpp"), cacheDir = cache)
Rcpp::sourceCpp(file.path(here, "peak.cpp"), cacheDir = cache)

# The idiomatic R version: per observation i, the unit vectors to the later
# rows, then one crossprod. Not bit-identical (crossprod sums in BLAS order).
tau_crossprod <- function(X) {
  n <- nrow(X)
  K <- matrix(0, ncol(X), ncol(X))
  for (i in seq_len(n - 1L)) {
    D <- X[(i + 1L):n, , drop = FALSE] - rep(X[i, ], each = n - i)
    K <- K + crossprod(D / sqrt(rowSums(D^2)))
  }
  K * (2 / (n * (n - 1)))
}

shapes <- data.frame(
  n = c(4000, 4000, 3000, 2500, 1800, 1200, 800, 600, 400, 300),
  p = c(2, 3, 5, 10, 20, 40, 70, 128, 200, 300)
)

cpu <- function() {
  info <- if (file.exists("/proc/cpuinfo")) readLines("/proc/cpuinfo") else character()
  model <- sub(".*: ", "", grep("^model name", info, value = TRUE)[1])
  flags <- strsplit(sub(".*: ", "", grep("^flags", info, value = TRUE)[1]), " ")[[1]]
  engine <- if ("avx512f" %in% flags) "avx512" else if ("avx2" %in% flags) "avx2" else "portable"
  if (!is.na(engine_cap)) {
    engine <- c("reference", "portable", "avx2", "avx512")[min(engine_cap, match(engine, c("reference", "portable", "avx2", "avx512")) - 1L) + 1L]
  }
  list(model = model, engine = engine, cores = parallel::detectCores())
}
machine <- cpu()
peak <- median(replicate(5, muladd_per_second(0.3)))

set.seed(2026)
rows <- vector("list", nrow(shapes))
for (s in seq_len(nrow(shapes))) {
  n <- shapes$n[s]
  p <- shapes$p[s]
  X <- matrix(stats::rt(n * p, df = 3), n, p)
  stopifnot(identical(tau_sph_cpp(X), tau_loop(X)))
  fns <- list(loop = tau_loop, tarvix = tau_sph_cpp, crossprod = tau_crossprod)
  times <- matrix(NA_real_, reps, length(fns), dimnames = list(NULL, names(fns)))
  for (r in seq_len(reps)) {
    # Rotate the order so that no method always runs first.
    for (f in names(fns)[(seq_along(fns) + r - 2L) %% length(fns) + 1L]) {
      gc(FALSE)
      times[r, f] <- system.time(fns[[f]](X))[["elapsed"]]
    }
  }
  med <- apply(times, 2, stats::median)
  ratio_loop <- stats::median(times[, "loop"] / times[, "tarvix"])
  ratio_cp <- stats::median(times[, "crossprod"] / times[, "tarvix"])
  pairs <- n * (n - 1) / 2
  rows[[s]] <- data.frame(
    n = n, p = p, loop_s = med[["loop"]], crossprod_s = med[["crossprod"]],
    tarvix_s = med[["tarvix"]], vs_loop = ratio_loop, vs_crossprod = ratio_cp,
    peak_fraction = pairs * p * (p + 1) / 2 / med[["tarvix"]] / peak
  )
  cat(sprintf("n = %4d  p = %3d  loop %7.3fs  crossprod %7.3fs  tarvix %7.3fs  x%5.1f  x%5.1f\n",
              n, p, med[["loop"]], med[["crossprod"]], med[["tarvix"]], ratio_loop, ratio_cp))
}
res <- do.call(rbind, rows)

md <- c(
  sprintf("Machine: %s, %d cores (one used); engine chosen: %s; R %s; %d interleaved repetitions, medians.",
          machine$model, machine$cores, machine$engine, getRversion(), reps),
  sprintf("Separate multiply + add peak measured by bench/peak.cpp: %.1f G lanes/s.", peak / 1e9),
  "",
  "| n | p | loop (s) | crossprod (s) | tarvix (s) | vs loop | vs crossprod | update at peak |",
  "|---:|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %d | %d | %.3f | %.3f | %.3f | %.1f× | %.1f× | %.0f%% |",
          res$n, res$p, res$loop_s, res$crossprod_s, res$tarvix_s,
          res$vs_loop, res$vs_crossprod, 100 * res$peak_fraction)
)
writeLines(md, file.path(here, paste0("results", suffix, ".md")))
cat("\n", md, sep = "\n")

png_file <- file.path(here, paste0("speedup", suffix, ".png"))
grDevices::png(png_file, width = 720, height = 480)
per_pair <- function(t) t / (res$n * (res$n - 1) / 2) * 1e9
graphics::matplot(res$p, cbind(per_pair(res$loop_s), per_pair(res$crossprod_s), per_pair(res$tarvix_s)),
                  log = "xy", type = "b", pch = 19, lty = 1, lwd = 2,
                  col = c("grey40", "darkorange", "navy"),
                  xlab = "p (columns)", ylab = "nanoseconds per pair of rows",
                  main = sprintf("Spherical Kendall's tau, one core (%s)", machine$model))
graphics::legend("topleft", c("straightforward loop", "R with crossprod", "tarvix"),
                 col = c("grey40", "darkorange", "navy"), lwd = 2, pch = 19, bty = "n")
invisible(grDevices::dev.off())
cat("Plot written to", png_file, "\n")
