# ties = "zero": equal rows are pairs whose spatial sign is zero.

# Data sets with repeated rows, as R ships them or as an analysis makes them.
tie_data <- list(
  iris = iris[, 1:4],
  faithful = faithful,
  cars = cars,
  returns = diff(log(EuStockMarkets)),
  crimtab = crimtab,
  # few distinct rows repeated often, as ratings are
  ratings = local({ set.seed(51); matrix(sample(1:3, 600, replace = TRUE), 200, 3) }),
  # every row twice: one class of weight 2
  doubled = local({ set.seed(52); x <- matrix(rnorm(60), 20); x[c(1:20, 20:1), ] }),
  # one row repeated far more often than the rest; -0 equal to 0
  "one row often" = local({
    set.seed(53)
    x <- rbind(matrix(rnorm(120), 40), matrix(c(-0, 1, 2), 50, 3, byrow = TRUE))
    x[41, 1] <- 0
    x[sample(nrow(x)), ]
  }),
  "two large classes" = local({
    set.seed(54)
    x <- matrix(rnorm(240), 80)
    x[c(1:80, 1:40, 1:40), ]
  })
)

test_that("ties = \"zero\" equals the definition with S(0) = 0", {
  for (name in names(tie_data)) {
    x <- tie_data[[name]]
    expect_error(tau_sph(x), class = "tarvix_pair_error", label = name)
    K <- tau_sph(x, ties = "zero")
    expect_equal(unname(K), ref_tau_zero(x), tolerance = 1e-13, label = name)
    expect_identical(K, t(K), label = name)
  }
})

test_that("the trace is the share of pairs of unequal rows", {
  x <- rbind(c(1, 2), c(1, 2), c(3, 1), c(0, 0), c(1, 2))
  # 10 pairs, 3 of them equal
  expect_equal(sum(diag(tau_sph(x, ties = "zero"))), 7 / 10, tolerance = 1e-15)
  expect_identical(tau_sph(matrix(5, 4, 3), ties = "zero"), matrix(0, 3, 3))
  expect_identical(tau_sph(matrix(0, 3, 0), ties = "zero"), matrix(0, 0, 0))
})

test_that("data without ties give the default's bits", {
  set.seed(55)
  for (x in list(heavy(300, 4), USArrests, heavy(40, 1), rbind(c(0, 0), c(1e-8, 0), c(1, 1)))) {
    expect_identical(tau_sph(x, ties = "zero"), tau_sph(x))
  }
})

test_that("the default names the option; other faults still fail with ties = \"zero\"", {
  e <- tryCatch(tau_sph(iris[, 1:4]), error = identity)
  expect_match(conditionMessage(e), "rows 102 and 143 are equal.*ties = \"zero\"")
  cases <- list(
    list(rbind(c(1, 2), c(1, 2), c(NA, 1), c(3, 4)), "non_finite", c(1L, 3L)),
    list(rbind(c(1, 2), c(0, 0), c(1, 2), c(2^-600, 0), c(5, 5)), "near_duplicate", c(2L, 4L)),
    list(rbind(c(1, Inf), c(1, Inf), c(2, 3)), "non_finite", c(1L, 2L))
  )
  for (case in cases) {
    e <- tryCatch(tau_sph(case[[1]], ties = "zero"), error = identity)
    expect_s3_class(e, "tarvix_pair_error")
    expect_identical(e$kind, case[[2]])
    expect_identical(e$rows, case[[3]])
  }
  # rows keep their numbers in x after na.action and grouping
  x <- rbind(c(NA, 1), c(1, 1), c(1, 1), c(0, 0), c(2^-600, 0), c(4, 4))
  e <- tryCatch(tau_sph(x, ties = "zero", na.action = na.omit), error = identity)
  expect_identical(e$rows, c(4L, 5L))
  for (bad in list("none", c("zero", "error"), TRUE)) {
    expect_error(tau_sph(x, ties = bad), "ties must be \"error\" or \"zero\"")
  }
})
