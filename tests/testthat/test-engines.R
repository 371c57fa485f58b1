# Shapes that reach every edge of the blocked engine: vector widths 2, 4 and
# 8, tile heights up to 16 and widths of 4, batches of 128 pairs that end
# inside an observation's run of pairs, and short runs done lane by lane.
engine_shapes <- expand.grid(p = c(1:70, 96, 127, 128, 129, 200),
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

test_that("a failing pair anywhere in a batch raises the normalisation failure", {
  set.seed(13)
  base <- heavy(40, 9)
  # Pairs (i, j) counted from 0 in pair order; batches hold 128 pairs.
  pair_at <- function(n, index) {
    i <- 0
    while (index >= n - 1 - i) {
      index <- index - (n - 1 - i)
      i <- i + 1
    }
    c(i, i + 1 + index) + 1
  }
  for (index in c(0, 1, 2, 3, 5, 126, 127, 128, 130, 400, 700, 779)) {
    X <- base
    ij <- pair_at(40, index)
    X[ij[2], ] <- X[ij[1], ]
    expect_error(tau_sph_cpp(X), norm_failure, fixed = TRUE, class = "Rcpp::exception",
                 label = sprintf("pair %d", index))
    Y <- base
    Y[ij[2], 5] <- NaN
    expect_error(tau_sph_cpp(Y), norm_failure, fixed = TRUE, class = "Rcpp::exception")
  }
  expect_identical(tau_sph_cpp(base), ref_tau(base))
})
