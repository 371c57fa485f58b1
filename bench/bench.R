# Times tarvix against this machine's limits (bench/limits.cpp) and against
# the straightforward pair loop in the package's order of operations
# (tests/testthat/straightforward.cpp), all built with R's default flags and
# timed interleaved in one process. For each shape it reports the
# nanoseconds per pair of rows of the engine the machine picks and of a
# build capped at the AVX2 engine, each against two bounds:
#   bound = max(one add latency,
#               p divisions + 1 square root per lane of the engine's width,
#               (p (p + 1) / 2 + 1.5 p) multiply-add pairs at the measured
#               rate of separate multiplies and adds at that width);
#   best possible = max(one add latency, the divider's time as above,
#               the multiply and add pipes' time: those mul-add pairs, plus
#               what the divisions and square roots (p + 1 per W pairs) and
#               the transposes' shuffles take of those pipes, as measured,
#               at W lanes p / W in-lane unpacks and (log2 W - 1) p / W
#               cross-lane shuffles a pair (an 8 x 8 transpose is 3p/8),
#               the stores of the unit vectors (p / W a pair) at the
#               measured store rate).
# Every kernel does at least those operations; what it does beyond them,
# and the order it does them in, is what separates it from the bound.
# Writes bench/results.md and bench/speedup.png; with --small, every p from
# 1 to 20 instead, into bench/small-p.md (no plot).
# Run from anywhere: Rscript bench/bench.R [tries] [--small]   (best of `tries`, 5)
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
source(file.path(here, "common.R"))
tries <- count_arg(5L)
small <- "--small" %in% commandArgs(trailingOnly = TRUE)

source_default_flags(file.path(root, "tests", "testthat", "straightforward.cpp"))
source_default_flags(file.path(here, "limits.cpp"))

machine <- cpu()
lanes_of <- c(portable = 2L, avx2 = 4L, avx512 = 8L)

# The AVX2-capped build, loaded beside the default one under another name.
avx2 <- if (machine$engine == "avx512") routine_in(install_tarvix(2L), "tarvixavx2")

engines <- list(tarvix = tau_sph_cpp)
if (!is.null(avx2)) engines$avx2 <- avx2
width <- c(tarvix = lanes_of[[machine$engine]], avx2 = 4L)

bound_ns <- function(lim, lanes, p) {
  w <- lim[lim$lanes == lanes, ]
  max(w$add_ns, p * w$div_ns + w$sqrt_ns, (p * (p + 1) / 2 + 1.5 * p) / w$muladd_per_s * 1e9)
}
best_ns <- function(lim, lanes, p) {
  w <- lim[lim$lanes == lanes, ]
  unpacks <- p / lanes
  cross <- (log2(lanes) - 1) * p / lanes
  pipes <- (p * (p + 1) / 2 + 1.5 * p) / w$muladd_per_s * 1e9 + (p + 1) / lanes * w$div_pipe_ns +
    unpacks * w$unpack_pipe_ns + (if (cross > 0) cross * w$cross_pipe_ns else 0)
  max(w$add_ns, p * w$div_ns + w$sqrt_ns, pipes, p / lanes * w$store_ns)
}

# n per shape: about 0.2 s of the default engine near its bound.
shapes <- data.frame(p = if (small) 1:20 else c(2, 3, 5, 10, 16, 20, 40, 70, 128, 300, 1000))
lim0 <- machine_limits()
shapes$n <- vapply(shapes$p, function(p) {
  pairs <- 0.2 / (bound_ns(lim0, width[["tarvix"]], p) * 1e-9)
  as.integer(max(60, min(6000, round(sqrt(2 * pairs)))))
}, numeric(1))

# By Sys.time(), to the microsecond: system.time() counts whole
# milliseconds, 3 % of the shortest calls here.
time_once <- function(f, X) {
  gc(FALSE)
  t0 <- Sys.time()
  f(X)
  as.numeric(Sys.time() - t0, units = "secs")
}

set.seed(2026)
data <- lapply(seq_len(nrow(shapes)), function(s) {
  X <- matrix(stats::rt(shapes$n[s] * shapes$p[s], df = 3), shapes$n[s], shapes$p[s])
  ref <- tau_loop(X)
  for (e in names(engines)) stopifnot(identical(engines[[e]](X), ref))
  X
})
fns <- c(engines, list(loop = tau_loop))
times <- array(NA_real_, c(tries, length(fns), nrow(shapes)), dimnames = list(NULL, names(fns), NULL))
limits_seen <- list()
# Rounds outermost, so that each shape's tries are spread over the whole run
# and a busy spell of a shared machine costs a shape some of them, not all.
for (r in seq_len(tries)) {
  for (s in seq_len(nrow(shapes))) {
    # The limits between the timings, and the order rotated, so that all
    # see the same state of the machine.
    limits_seen[[length(limits_seen) + 1L]] <- machine_limits(0.01, 3)
    for (f in names(fns)[(seq_along(fns) + r - 2L) %% length(fns) + 1L]) {
      times[r, f, s] <- time_once(fns[[f]], data[[s]])
    }
  }
  cat(sprintf("round %d of %d done\n", r, tries))
}
rows <- lapply(seq_len(nrow(shapes)), function(s) {
  n <- shapes$n[s]
  p <- shapes$p[s]
  best <- apply(times[, , s, drop = FALSE], 2, min)
  cat(sprintf("p = %4d  n = %5d  %s\n", p, n,
              paste(sprintf("%s %.2f ns/pair", names(fns), best / (n * (n - 1) / 2) * 1e9), collapse = "  ")))
  data.frame(n = n, p = p, pairs = n * (n - 1) / 2, t(best))
})
# The limits are the machine's: the best of every measurement in the run
# (a busy neighbour only makes a rate look lower).
lim_all <- do.call(rbind, limits_seen)
lim <- stats::aggregate(cbind(add_ns, div_ns, sqrt_ns) ~ lanes, lim_all, min)
lim$muladd_per_s <- stats::aggregate(muladd_per_s ~ lanes, lim_all, max)$muladd_per_s
lim$clock_ghz <- stats::aggregate(clock_ghz ~ lanes, lim_all, max)$clock_ghz
# (what an operation takes beyond the mul-adds' own: the least seen)
for (v in c("div_pipe_ns", "unpack_pipe_ns", "store_ns"))
  lim[[v]] <- stats::aggregate(lim_all[[v]], list(lim_all$lanes), min)$x
# (none at 2 lanes, where a transpose is unpacks alone)
lim$cross_pipe_ns <- vapply(lim$lanes, function(l) {
  x <- lim_all$cross_pipe_ns[lim_all$lanes == l & !is.na(lim_all$cross_pipe_ns)]
  if (length(x)) min(x) else NA_real_
}, 0)
for (s in seq_along(rows)) {
  row <- rows[[s]]
  row$loop_ns <- row$loop / row$pairs * 1e9
  for (e in names(engines)) {
    ns <- row[[e]] / row$pairs * 1e9
    b <- bound_ns(lim, width[[e]], row$p)
    best <- best_ns(lim, width[[e]], row$p)
    row[[paste0(e, "_ns")]] <- ns
    row[[paste0(e, "_bound")]] <- b
    row[[paste0(e, "_share")]] <- b / ns
    row[[paste0(e, "_best")]] <- best
    row[[paste0(e, "_best_share")]] <- best / ns
  }
  rows[[s]] <- row
}
res <- do.call(rbind, rows)

per_lanes <- function(x, digits = 2) paste(ifelse(is.na(x), "-", sprintf(paste0("%.", digits, "f"), x)), collapse = "/")
md <- c(
  sprintf("Machine: %s (CPUID family %s, model %s) at %.2f GHz (measured); engine chosen: %s; R %s; one core; each time the best of %d interleaved tries, one per round over all shapes, the limits the best of all %d measurements.",
          machine$model, machine$family, machine$cpu_model, lim$clock_ghz[1], machine$engine, getRversion(), tries,
          length(limits_seen)),
  sprintf("Limits (bench/limits.cpp): add latency %.2f ns; per lane at %s lanes: division %s ns, square root %s ns, multiply + add %s G lanes/s; per instruction at those widths, what it takes of the multiply and add pipes: a division %s ns, an unpack %s ns, a cross-lane shuffle %s ns; a vector store %s ns.",
          lim$add_ns[1], paste(lim$lanes, collapse = "/"), per_lanes(lim$div_ns), per_lanes(lim$sqrt_ns),
          per_lanes(lim$muladd_per_s / 1e9, 1), per_lanes(lim$div_pipe_ns, 3), per_lanes(lim$unpack_pipe_ns, 3),
          per_lanes(lim$cross_pipe_ns, 3), per_lanes(lim$store_ns, 3)),
  "",
  "Bound: the operation count alone; best possible: with the divisions' and shuffles' cost to the pipes and the stores (the script's header). Share: the bound over the time taken.",
  "",
  if (is.null(avx2)) {
    c("| p | n | tarvix (ns/pair) | bound | share | best possible | share | vs loop |",
      "|---:|---:|---:|---:|---:|---:|---:|---:|",
      sprintf("| %d | %d | %.2f | %.2f | %.0f%% | %.2f | %.0f%% | %.1f× |", res$p, res$n, res$tarvix_ns,
              res$tarvix_bound, 100 * res$tarvix_share, res$tarvix_best, 100 * res$tarvix_best_share,
              res$loop_ns / res$tarvix_ns))
  } else {
    c(sprintf("| p | n | %s (ns/pair) | bound | share | best possible | share | avx2 (ns/pair) | bound | share | best possible | share | vs loop |", machine$engine),
      "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
      sprintf("| %d | %d | %.2f | %.2f | %.0f%% | %.2f | %.0f%% | %.2f | %.2f | %.0f%% | %.2f | %.0f%% | %.1f× |", res$p, res$n,
              res$tarvix_ns, res$tarvix_bound, 100 * res$tarvix_share, res$tarvix_best, 100 * res$tarvix_best_share,
              res$avx2_ns, res$avx2_bound, 100 * res$avx2_share, res$avx2_best, 100 * res$avx2_best_share,
              res$loop_ns / res$tarvix_ns))
  }
)
writeLines(md, file.path(here, if (small) "small-p.md" else "results.md"))
cat("\n", md, sep = "\n")
if (small) quit(save = "no")

png_file <- file.path(here, "speedup.png")
grDevices::png(png_file, width = 720, height = 480)
series <- cbind(res$loop_ns, res$tarvix_ns, res$tarvix_bound)
labels <- c("straightforward loop", sprintf("tarvix (%s)", machine$engine), sprintf("bound at %d lanes", width[["tarvix"]]))
cols <- c("grey40", "navy", "navy")
ltys <- c(1, 1, 2)
if (!is.null(avx2)) {
  series <- cbind(series, res$avx2_ns)
  labels <- c(labels, "tarvix (avx2)")
  cols <- c(cols, "darkorange")
  ltys <- c(ltys, 1)
}
graphics::matplot(res$p, series, log = "xy", type = "b", pch = 19, lty = ltys, lwd = 2, col = cols,
                  xlab = "p (columns)", ylab = "nanoseconds per pair of rows",
                  main = sprintf("Spherical Kendall's tau, one core (%s)", machine$model))
graphics::legend("topleft", labels, col = cols, lwd = 2, lty = ltys, pch = 19, bty = "n")
invisible(grDevices::dev.off())
cat("Plot written to", png_file, "\n")
