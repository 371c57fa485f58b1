# Called by bench/ab.sh: DIR REVISION ENGINE ... For each engine, the old
# and the new build's shared library (DIR/lib-{old,new}-ENGINE) are loaded
# under names of their own and their routine timed, interleaved, on the
# same data: for each p, n is chosen for about the same work, each round
# times one call of each, and the best of the rounds is kept. The two must
# give the same bits.
args <- commandArgs(trailingOnly = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "timing.R"))
invisible(loadNamespace("Rcpp"))  # the libraries call into it
dir <- args[1]
rev <- args[2]

ps <- c(1:20, 24, 25, 31, 32, 33, 40, 48, 64, 72, 100, 128, 200)
rounds <- 9
machine <- cpu()
cat(sprintf("CPU: %s (family %s, model %s); new = this checkout, old = %s; best of %d interleaved rounds\n",
            machine$model, machine$family, machine$cpu_model, rev, rounds))
set.seed(1)
for (engine in args[-(1:2)]) {
  lib <- function(version) file.path(dir, sprintf("lib-%s-%s", version, engine))
  old <- routine_in(lib("old"), sprintf("tarvix_old_%s", gsub("-", "_", engine)))
  new <- routine_in(lib("new"), sprintf("tarvix_new_%s", gsub("-", "_", engine)))
  ratio <- numeric(length(ps))
  for (k in seq_along(ps)) {
    p <- ps[k]
    n <- max(50, round(sqrt(4e9 / (p * p + 4 * p))))
    x <- matrix(rnorm(n * p), n)
    x[, 1] <- sample(n) + x[, 1] / 8  # rows at least 1/2 apart
    t_old <- t_new <- Inf
    for (r in seq_len(rounds)) {
      t_old <- min(t_old, per_call_us(function(x) a <<- old(x), x, 1))
      t_new <- min(t_new, per_call_us(function(x) b <<- new(x), x, 1))
    }
    if (!identical(a, b)) stop(sprintf("%s: the two versions differ at p = %d", engine, p))
    ratio[k] <- t_new / t_old
  }
  cat(sprintf("%s: new/old %s\n", engine, paste(sprintf("p=%d %.3f", ps, ratio), collapse = ", ")))
  cat(sprintf("%s: new/old from %.3f to %.3f\n", engine, min(ratio), max(ratio)))
}
