# Times tau_sph() against SpatialNP's SSCov(), the same statistic, side by
# side: each shape's calls interleaved in one process, the best of `tries`.
# Also reports the largest difference between their results. Installs
# SpatialNP into the private library when it is missing.
# Writes bench/sscov.md.
# Run from anywhere: Rscript bench/sscov.R [tries]   (best of `tries`, 5)
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
source(file.path(here, "common.R"))
tries <- count_arg(5L)
if (!requireNamespace("SpatialNP", quietly = TRUE)) {
  install.packages("SpatialNP", lib = .libPaths()[1L])
}

shapes <- data.frame(n = c(200, 1000, 1000, 3000, 3000, 2000, 1000),
                     p = c(3, 3, 10, 5, 20, 50, 100))
set.seed(1)
data <- lapply(seq_len(nrow(shapes)), function(k) {
  matrix(rt(shapes$n[k] * shapes$p[k], df = 3), shapes$n[k], shapes$p[k])
})
best <- matrix(Inf, nrow(shapes), 2, dimnames = list(NULL, c("tarvix", "SSCov")))
differ <- numeric(nrow(shapes))
# Seconds per call, over enough calls to take 0.1 s, and the result.
timed <- function(f, X) {
  reps <- 1L
  repeat {
    t0 <- proc.time()[["elapsed"]]
    for (r in seq_len(reps)) K <- f(X)
    t <- proc.time()[["elapsed"]] - t0
    if (t >= 0.1) break
    reps <- reps * 4L
  }
  list(time = t / reps, K = K)
}
for (round in seq_len(tries)) {
  for (k in seq_len(nrow(shapes))) {
    a <- timed(tau_sph, data[[k]])
    b <- timed(SpatialNP::SSCov, data[[k]])
    best[k, ] <- pmin(best[k, ], c(a$time, b$time))
    differ[k] <- max(abs(unname(a$K) - unname(b$K)))
  }
}
machine <- cpu()
ms <- function(t) formatC(1000 * t, digits = 3, format = "fg")
lines <- c(
  sprintf("Machine: %s (CPUID family %s, model %s); engine chosen: %s; R %s; SpatialNP %s; one core; each time the best of %d interleaved tries.",
          machine$model, machine$family, machine$cpu_model, machine$engine,
          getRversion(), packageVersion("SpatialNP"), tries),
  "",
  "| n | p | tau_sph (ms) | SpatialNP::SSCov (ms) | SSCov / tau_sph | largest difference |",
  "|---:|---:|---:|---:|---:|---:|",
  sprintf("| %d | %d | %s | %s | %.1f× | %.1e |", shapes$n, shapes$p, ms(best[, 1]),
          ms(best[, 2]), best[, 2] / best[, 1], differ)
)
writeLines(lines, file.path(here, "sscov.md"))
writeLines(lines)
