expect_tau_error <- function(X, class, message, label = NULL) {
  e <- tryCatch(tau_sph_cpp(X), error = identity)
  expect_s3_class(e, "error")
  expect_identical(class(e), c(class, "C++Error", "error", "condition"),
                   label = label)
  expect_identical(conditionMessage(e), message, label = label)
  expect_identical(names(e), c("message", "call", "cppstack"), label = label)
  expect_null(e$cppstack, label = label)
  expect_true(is.null(e$call) || is.call(e$call), label = label)
}

test_that("arguments of the wrong type or shape raise the conversion errors", {
  cases <- list(
    list(NULL, "Rcpp::not_compatible", not_compatible("NULL")),
    list(data.frame(a = 1:2, b = 3:4), "Rcpp::not_compatible", not_compatible("list")),
    list(list(1, 2), "Rcpp::not_compatible", not_compatible("list")),
    list(matrix(c("a", "b", "c", "d"), 2), "Rcpp::not_compatible", not_compatible("character")),
    list("1", "Rcpp::not_compatible", not_compatible("character")),
    list(function(x) x, "Rcpp::not_compatible", not_compatible("closure")),
    list(sum, "Rcpp::not_compatible", not_compatible("builtin")),
    list(globalenv(), "Rcpp::not_compatible", not_compatible("environment")),
    list(quote(x), "Rcpp::not_compatible", not_compatible("symbol")),
    list(quote(f(x)), "Rcpp::not_compatible", not_compatible("language")),
    list(expression(1), "Rcpp::not_compatible", not_compatible("expression")),
    list(c(1, 2, 3), "Rcpp::not_a_matrix", "Not a matrix."),
    list(array(1:8 + 0, c(2, 2, 2)), "Rcpp::not_a_matrix", "Not a matrix."),
    list(array(1, 3), "Rcpp::not_a_matrix", "Not a matrix."),
    list(1:3, "Rcpp::not_a_matrix", "Not a matrix."),
    list(c(TRUE, FALSE), "Rcpp::not_a_matrix", "Not a matrix."),
    list(complex(real = 1:2), "Rcpp::not_a_matrix", "Not a matrix."),
    list(as.raw(1:3), "Rcpp::not_a_matrix", "Not a matrix.")
  )
  for (case in cases) {
    expect_tau_error(case[[1]], case[[2]], case[[3]],
                     label = paste(deparse(case[[1]])[1], collapse = ""))
  }
})

test_that("pairs that cannot be normalised raise the normalisation failure", {
  set.seed(3)
  distinct <- matrix(rnorm(40), 10, 4)
  dup <- distinct
  dup[9, ] <- dup[2, ]
  na_late <- distinct
  na_late[10, 4] <- NA
  cases <- list(
    "exact duplicates" = rbind(c(1, 2), c(1, 2)),
    "a duplicate among distinct rows" = dup,
    "distance 1e-8" = rbind(c(0, 0), c(1e-8, 0)),
    "squared distance exactly 2^-52" = matrix(c(0, 2^-26)),
    "squared difference overflows" = matrix(c(0, 1e160)),
    "difference overflows" = matrix(c(1e308, -1e308)),
    "sum of squares overflows" = rbind(c(0, 0), c(1e154, 1e154)),
    "NA" = rbind(c(0, NA), c(1, 1)),
    "NA in the last row" = na_late,
    "NaN" = rbind(c(0, 0), c(NaN, 1)),
    "Inf" = rbind(c(Inf, 0), c(0, 1)),
    "-Inf" = rbind(c(0, 0), c(1, -Inf)),
    "the same Inf twice" = rbind(c(Inf, 0), c(Inf, 1)),
    "integer NA" = matrix(c(1L, NA, 3L, 4L), 2),
    "no columns, two rows" = matrix(0, 2, 0)
  )
  for (label in names(cases)) {
    expect_tau_error(cases[[label]], "Rcpp::exception", norm_failure, label = label)
  }
})

test_that("the routine is registered for exactly one argument", {
  routine <- tarvix:::`_tarvix_tau_sph_cpp`
  expect_identical(routine$numParameters, 1L)
  expect_error(.Call(routine), "expecting 1")
  expect_error(.Call(routine, matrix(1:4, 2), 1), "expecting 1")
  expect_identical(.Call(routine, rbind(c(0, 0), c(3, 4))),
                   tau_sph_cpp(rbind(c(0, 0), c(3, 4))))
  dll <- getLoadedDLLs()[["tarvix"]]
  expect_false(dll[["dynamicLookup"]])
  expect_length(getDLLRegisteredRoutines(dll)$.Call, 1L)
})
