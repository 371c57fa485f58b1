# Times the cost of one call on small matrices: tau_sph_cpp() against an
# Rcpp function that takes the same matrix and only returns a new p x p
# matrix (bench/square.cpp, built with R's default flags), interleaved in
# one process: many rounds of a few thousand calls each, the best round of
# each function. Writes bench/call.md.
# Run from anywhere: Rscript bench/call.R [rounds]   (best of `rounds`, 300)
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
source(file.path(here, "common.R"))
rounds <- count_arg(300L)
source_default_flags(file.path(here, "square.cpp"))

calls <- 2000L

set.seed(2026)
shapes <- data.frame(n = c(2, 10, 10, 30, 100), p = c(2, 3, 8, 3, 3))
rows <- lapply(seq_len(nrow(shapes)), function(s) {
  X <- matrix(stats::rnorm(shapes$n[s] * shapes$p[s]), shapes$n[s], shapes$p[s])
  best <- best_per_call_us(list(tarvix = list(tau_sph_cpp, X), square = list(new_square, X)), rounds, calls)
  data.frame(n = shapes$n[s], p = shapes$p[s], tarvix = best[["tarvix"]], square = best[["square"]])
})
res <- do.call(rbind, rows)

md <- c(
  sprintf("Machine: %s; R %s; the best of %d interleaved rounds of %d calls each.",
          cpu()$model, getRversion(), rounds, calls),
  "",
  "| n | p | tau_sph_cpp (µs) | new p × p matrix (µs) | more |",
  "|---:|---:|---:|---:|---:|",
  sprintf("| %d | %d | %.2f | %.2f | %.2f |", res$n, res$p, res$tarvix, res$square,
          res$tarvix - res$square)
)
writeLines(md, file.path(here, "call.md"))
cat(md, sep = "\n")
