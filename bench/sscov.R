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
timed <- function(f, X) {
  t0 <- proc.time()[["elapsed"]]
  K <- f(X)
  list(time = proc.time()[["elapsed"]] - t0, K = K)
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
lines <- c(
  sprintf("Machine: %s; engine chosen: %s; %s; SpatialNP %s; one core; each time the best of %d interleaved tries.",
          machine$model, machine$engine, R.version.string, packageVersion("SpatialNP"), tries),
  "",
  "| n | p | tau_sph (s) | SpatialNP::SSCov (s) | SSCov / tau_sph | largest difference |",
  "|---:|---:|---:|---:|---:|---:|",
  sprintf("| %d | %d | %.4f | %.4f | %.0f× | %.1e |", shapes$n, shapes$p, best[, 1], best[, 2],
          best[, 2] / best[, 1], differ)
)
writeLines(lines, file.path(here, "sscov.md"))
writeLines(lines)
