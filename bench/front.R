# Times what tau_sph() adds to tau_sph_cpp() on short calls: a plain double
# matrix (the lean path), one with column names, and a data frame,
# interleaved in one process: many rounds of a few thousand calls each, the
# best round of each. Writes bench/front.md.
# Run from anywhere: Rscript bench/front.R [rounds]   (best of `rounds`, 200)
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
source(file.path(here, "common.R"))
rounds <- count_arg(200L)

calls <- 2000L

set.seed(2027)
shapes <- data.frame(n = c(10, 50, 200, 50), p = c(2, 3, 3, 10))
rows <- lapply(seq_len(nrow(shapes)), function(s) {
  X <- matrix(stats::rnorm(shapes$n[s] * shapes$p[s]), shapes$n[s], shapes$p[s])
  named <- X
  colnames(named) <- paste0("v", seq_len(ncol(X)))
  cases <- list(cpp = list(tau_sph_cpp, X), plain = list(tau_sph, X),
                named = list(tau_sph, named), frame = list(tau_sph, as.data.frame(named)))
  best <- best_per_call_us(cases, rounds, calls)
  data.frame(n = shapes$n[s], p = shapes$p[s], t(best))
})
res <- do.call(rbind, rows)

md <- c(
  sprintf("Machine: %s; R %s; the best of %d interleaved rounds of %d calls each.",
          cpu()$model, getRversion(), rounds, calls),
  "",
  "| n | p | tau_sph_cpp (µs) | tau_sph, plain matrix (µs) | more | with column names | more | data frame | more |",
  "|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %d | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |", res$n, res$p, res$cpp,
          res$plain, res$plain - res$cpp, res$named, res$named - res$cpp,
          res$frame, res$frame - res$cpp)
)
writeLines(md, file.path(here, "front.md"))
cat(md, sep = "\n")
