# ---- Long calls ------------------------------------------------------------

# Seconds per pair of rows at each p, measured once per session.
pair_seconds <- new.env(parent = emptyenv())

# Below this many pairs times p^2, a call takes well under a second on any
# machine the package has met, and is not measured.
announce_floor <- 2e9

# The expected time of the computation on n rows of p columns: a timed
# computation on a few hundred distinct rows, scaled by the number of pairs.
expected_seconds <- function(n, p) {
  key <- as.character(p)
  rate <- pair_seconds[[key]]
  if (is.null(rate)) {
    m <- as.integer(min(1000, max(24, 3000 / max(p, 1))))
    # distinct rows without touching the session's random numbers
    Z <- matrix((seq_len(m * p) * 0.6180339887498949) %% 1, m, p)
    Z[, 1] <- Z[, 1] + seq_len(m)
    best <- Inf
    for (k in 1:3) {
      t0 <- Sys.time()
      tau_sph_cpp(Z)
      best <- min(best, as.double(Sys.time() - t0, units = "secs"))
    }
    rate <- best / (m * (m - 1) / 2)
    pair_seconds[[key]] <- rate
  }
  rate * n * (n - 1) / 2
}

# Says once, before a call expected to take longer than `limit` seconds,
# how long and that it cannot be interrupted.
announce <- function(n, p, limit = 10) {
  # (without columns the computation fails at its first pair)
  if (p == 0L || n * (n - 1) / 2 * p^2 < announce_floor) return(invisible(FALSE))
  secs <- expected_seconds(n, p)
  if (secs <= limit) return(invisible(FALSE))
  message(sprintf(
    "tau_sph: %d rows of %d column%s take about %s here; the computation cannot be interrupted",
    n, p, if (p == 1) "" else "s", duration(secs)))
  invisible(TRUE)
}

duration <- function(secs) {
  if (secs < 90) return(sprintf("%.0f seconds", secs))
  if (secs < 5400) return(sprintf("%.0f minutes", secs / 60))
  sprintf("%.1f hours", secs / 3600)
}

