# Shapes that reach every edge of the blocked engine: vector widths 2, 4 and
# 8, tile heights up to 24 and widths of 4 and 8 (each column block's top
# tile of every shorter height), the small-p kernel, the strips and the
# tiles on both sides of each boundary (8/9, 32/33, 72/73), batches of 32 to
# 256 pairs (by kernel and p) that end inside an observation's run of
# pairs, and short runs done lane by lane (or, at 8 lanes, as one vector
# with its lanes past the run masked).
engine_shapes <- expand.grid(p = c(1:74, 96, 127, 128, 129, 200, 255, 256, 263, 265),
                             n = c(2, 3, 5, 17, 40))

test_that("every shape equals the straightforward pair loop bit for bit", {
  tau_loop <- loop_reference()
  skip_if(is.null(tau_loop), "straightforward loop not available here")
  set.seed(11)
  for (r in seq_len(nrow(engine_shapes))) {
    n <- engine_shapes$n[r]
    p <- engine_shapes$p[r]
    X <- heavy(n, p, 10^sample(-3:6, 1))
    expect_identical(tau_sph_cpp(X), tau_loop(X),
                     label = sprintf("n = %d, p = %d", n, p))
  }
  # Many batches, runs from long to short.
  X <- heavy(300, 7)
  expect_identical(tau_sph_cpp(X), tau_loop(X))
})

test_that("shapes at the batch and tile edges equal the plain-R reference", {
  set.seed(12)
  for (p in c(1:33, 47, 63:65, 70, 129)) {
    for (n in c(2, 17)) {
      X <- heavy(n, p)
      expect_identical(tau_sph_cpp(X), ref_tau(X),
                       label = sprintf("n = %d, p = %d", n, p))
    }
  }
})

# Rows (i, j), from 1, of pair `index` (from 0, in pair order) of n rows.
pair_at <- function(n, index) {
  i <- 0
  while (index >= n - 1 - i) {
    index <- index - (n - 1 - i)
    i <- i + 1
  }
  c(i, i + 1 + index) + 1
}

# The routine's outcome: its result, or its error's message.
outcome <- function(X) tryCatch(tau_sph_cpp(X), `Rcpp::exception` = conditionMessage)

test_that("a failing pair anywhere in a batch raises the normalisation failure", {
  # p = 2 and 5 reach the AVX-512 kernels without batches and with two
  # panels (a pair that fails while the batch before it is being added);
  # p = 9 and 20 the columns kernel, whose first pass divides the last
  # coordinate block; p = 40 the tiles, whose first pass walks a batch
  # block by block at 8 lanes. Every pair of 40 rows (780, three batches
  # of the largest), so that every lane, slot and batch edge is met,
  # whatever the engines' batch sizes.
  set.seed(13)
  pairs <- seq_len(choose(40, 2)) - 1
  for (p in c(2, 5, 9, 20, 40)) {
    base <- heavy(40, p)
    fails <- vapply(pairs, function(index) {
      ij <- pair_at(40, index)
      X <- base
      X[ij[2], ] <- X[ij[1], ]
      Y <- base
      Y[ij[2], min(p, 5)] <- NaN
      identical(outcome(X), norm_failure) && identical(outcome(Y), norm_failure)
    }, NA)
    expect_identical(pairs[!fails], numeric(0), label = sprintf("the pairs that did not fail at p = %d", p))
    expect_identical(tau_sph_cpp(base), ref_tau(base))
  }
})

test_that("n a multiple of 512 (X's columns alias in L1) changes no bit", {
  # At 8 lanes the columns kernels then take their first pass block by
  # block, from p = 24.
  tau_loop <- loop_reference()
  skip_if(is.null(tau_loop), "straightforward loop not available here")
  set.seed(16)
  for (p in c(20, 24, 25, 31)) {
    X <- heavy(512, p)
    expect_identical(tau_sph_cpp(X), tau_loop(X), label = sprintf("n = 512, p = %d", p))
  }
  X <- heavy(512, 25)
  X[400, ] <- X[3, ]
  expect_error(tau_sph_cpp(X), norm_failure, fixed = TRUE, class = "Rcpp::exception")
})

test_that("short runs: lanes past the run never fail, pairs in the run do", {
  # A zero row: lanes past its runs that took zeros for the other row would
  # have distance 0. Row i of n has a run of n - i pairs; at 8 lanes runs of
  # 2 to 7 pairs take one masked vector.
  set.seed(15)
  for (p in c(1, 3, 9, 20, 40)) {
    for (n in 3:10) {
      for (zero in seq_len(n - 1)) {
        X <- heavy(n, p)
        X[zero, ] <- 0
        expect_identical(tau_sph_cpp(X), ref_tau(X),
                         label = sprintf("n = %d, p = %d, row %d zero", n, p, zero))
      }
    }
  }
  # A failing pair inside a run of 2 to 7 (n = 10: rows 3 to 8).
  base <- heavy(10, 5)
  for (ij in list(c(3, 10), c(3, 4), c(5, 9), c(8, 10))) {
    X <- base
    X[ij[2], ] <- X[ij[1], ]
    expect_error(tau_sph_cpp(X), norm_failure, fixed = TRUE, class = "Rcpp::exception",
                 label = sprintf("rows %d and %d", ij[1], ij[2]))
  }
})

test_that("threshold pairs in every vector lane and batch slot get the pair test's verdict", {
  tau_loop <- loop_reference()
  # Rows far apart on a grid of 2^-10, so that x + 2^-26 - x is exact; then
  # row j of pair q (from 0, in pair order) is set to row i plus a distance
  # in column 1, for every pair q: every lane, every batch slot and edge
  # (whatever the engines' batch sizes), runs that cross observations.
  set.seed(14)
  n <- 40
  base <- cbind(0:(n - 1) + sample(0:1023, n, TRUE) / 1024,
                matrix(sample(0:4095, 2 * n, TRUE) / 1024, n))
  distances <- data.frame(
    name = c("s = 2^-52 exactly", "just above 2^-52", "1e-8", "1.5e-8", "1e150", "1e160"),
    delta = c(2^-26, 2^-26 + 2^-40, 1e-8, 1.5e-8, 1e150, 1e160),
    fails = c(TRUE, FALSE, TRUE, FALSE, FALSE, TRUE)
  )
  pairs <- seq_len(choose(n, 2)) - 1
  for (r in seq_len(nrow(distances))) {
    right <- vapply(pairs, function(q) {
      ij <- pair_at(n, q)
      X <- base
      X[ij[2], ] <- X[ij[1], ]
      X[ij[2], 1] <- X[ij[1], 1] + distances$delta[r]
      got <- outcome(X)
      if (distances$fails[r]) identical(got, norm_failure)
      else if (!is.null(tau_loop)) identical(got, tau_loop(X))
      else is.matrix(got)
    }, NA)
    expect_identical(pairs[!right], numeric(0),
                     label = sprintf("the pairs with a wrong verdict at %s", distances$name[r]))
  }
})
