test_that("the argument is unchanged and the result carries only dim", {
  X <- matrix(c(0, 3, 1, 0, 4, 2), 3,
              dimnames = list(paste0("r", 1:3), c("a", "b")))
  attr(X, "note") <- "kept"
  before <- serialize(X, NULL)
  res <- tau_sph_cpp(X)
  expect_identical(serialize(X, NULL), before)
  expect_identical(attributes(res), list(dim = c(2L, 2L)))
  expect_identical(res, t(res))

  Y <- X
  Y[3, ] <- Y[1, ]
  before <- serialize(Y, NULL)
  expect_error(tau_sph_cpp(Y), class = "Rcpp::exception")
  expect_identical(serialize(Y, NULL), before)
})

test_that("a good call after failed ones returns the right result", {
  X <- rbind(c(0, 0), c(3, 4), c(-1, 2))
  good <- ref_tau(X)
  bad <- list(NULL, "a", 1:3, rbind(c(1, 1), c(1, 1)), matrix(Inf, 2, 2))
  for (b in bad) {
    expect_error(tau_sph_cpp(b))
    expect_identical(tau_sph_cpp(X), good)
  }
})
