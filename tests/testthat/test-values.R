test_that("results equal the plain-R reference bit for bit", {
  set.seed(20261220)
  for (p in c(1:12, 15:17, 23, 31:33, 47, 63:65, 70)) {
    for (n in c(2, 3, 7, 24, 37)) {
      for (scale in c(1e-4, 1, 1e40)) {
        X <- heavy(n, p, scale)
        expect_identical(tau_sph_cpp(X), ref_tau(X),
                         label = sprintf("n = %d, p = %d, scale = %g", n, p, scale))
      }
    }
  }
})

test_that("stated values come out exactly", {
  cases <- list(
    list(X = rbind(c(0, 0), c(3, 4)),
         K = matrix(c(0.36, 0.48, 0.48, 0.6400000000000001), 2)),
    list(X = rbind(c(0, 0), c(1, 0), c(0, 1)),
         K = matrix(c(0.5, -0.16666666666666663, -0.16666666666666663, 0.5), 2)),
    # 0.9999999999999999, written so that R's parser does not come between:
    # under valgrind it reads that literal as 1
    list(X = matrix(0:22), K = matrix(1 - 2^-53)),
    list(X = matrix(c(0, 1e150)), K = matrix(1)),
    list(X = rbind(c(0, 0), c(1.5e-8, 0)), K = matrix(c(1, 0, 0, 0), 2))
  )
  for (case in cases) {
    expect_identical(tau_sph_cpp(case$X), case$K)
  }
})

test_that("fewer than two rows or no columns give the degenerate results", {
  cases <- list(
    list(X = matrix(1, 1, 3), K = matrix(NaN, 3, 3)),
    list(X = matrix(NA_real_, 1, 2), K = matrix(NaN, 2, 2)),
    list(X = matrix(0, 0, 2), K = matrix(NaN, 2, 2)),
    list(X = matrix(NA_integer_, 1, 1), K = matrix(NaN, 1, 1)),
    list(X = matrix(0, 0, 0), K = matrix(0, 0, 0)),
    list(X = matrix(0, 1, 0), K = matrix(0, 0, 0))
  )
  for (case in cases) {
    res <- tau_sph_cpp(case$X)
    expect_identical(res, case$K)
    # NaN, not R's NA
    expect_false(anyNA(res) && !all(is.nan(res)))
  }
})

test_that("every accepted storage type computes as its double values", {
  set.seed(7)
  ints <- matrix(sample.int(1000L, 24L), 8, 3)
  cases <- list(
    logical = matrix(c(TRUE, FALSE, TRUE, FALSE, TRUE, TRUE), 3),
    integer = ints,
    complex = matrix(complex(real = ints, imaginary = 0), 8, 3),
    raw = matrix(as.raw(c(0, 255, 17, 3, 200, 99)), 3)
  )
  for (type in names(cases)) {
    X <- cases[[type]]
    D <- X
    storage.mode(D) <- "double"
    if (type == "complex") D <- Re(X)
    if (type == "raw") D <- matrix(as.double(as.integer(X)), nrow(X))
    expect_identical(tau_sph_cpp(X), ref_tau(D), label = type)
  }
})

test_that("a complex matrix is taken by its real parts, with R's warning", {
  X <- matrix(complex(real = c(0, 3, 0, 4), imaginary = c(1, 0, 0, 0)), 2)
  expect_warning(res <- tau_sph_cpp(X), "imaginary")
  expect_identical(res, tau_sph_cpp(Re(X)))
})
