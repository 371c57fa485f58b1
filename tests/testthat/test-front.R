# tau_sph(): conversions, names, and the rows it reports when the data have
# a pair that cannot be normalised.

test_that("matrices and numeric data frames give tau_sph_cpp's bits", {
  set.seed(41)
  M <- heavy(30, 4)
  cases <- list(
    "double matrix" = list(M, M),
    "integer matrix" = list(matrix(1:12 * 7L %% 5L + 1:12, 6), matrix(as.double(1:12 * 7L %% 5L + 1:12), 6)),
    "logical matrix" = list(matrix(c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE), 3),
                            matrix(c(1, 0, 1, 1, 0, 0), 3)),
    "USArrests" = list(USArrests, unname(as.matrix(USArrests))),
    "mixed columns" = list(data.frame(a = c(1.5, 2, 7), b = 3:1, c = c(TRUE, FALSE, TRUE)),
                           cbind(c(1.5, 2, 7), c(3, 2, 1), c(1, 0, 1))),
    "one row" = list(data.frame(a = 1, b = 2), matrix(c(1, 2), 1)),
    "no rows" = list(M[0, ], M[0, ]),
    "no columns, one row" = list(data.frame(row.names = 1), matrix(0, 1, 0))
  )
  for (label in names(cases)) {
    got <- tau_sph(cases[[label]][[1]])
    expect_identical(unname(got), tau_sph_cpp(cases[[label]][[2]]), label = label)
  }
})

test_that("other data give an error that names the offending column or type", {
  cases <- list(
    list(iris, "column \"Species\" of x is a factor"),
    list(data.frame(a = 1:2, b = c("x", "y")), "column \"b\" of x is a character vector"),
    list(data.frame(a = 1:2, d = Sys.Date() + 0:1), "column \"d\" of x is of class \"Date\""),
    list(local({ d <- data.frame(a = 1:2); d$m <- matrix(1:4, 2); d }), "column \"m\" of x is a integer matrix"),
    list(1:5, "x must be a numeric matrix .* not a integer vector"),
    list(NULL, "not NULL"),
    list(list(a = 1, b = 2), "not a list"),
    list(matrix(letters[1:4], 2), "not a character matrix"),
    list(matrix(complex(real = 1:4), 2), "not a complex matrix"),
    list(mean, "not a function")
  )
  for (case in cases) {
    x <- case[[1]]
    before <- serialize(x, NULL)
    e <- tryCatch(tau_sph(x), error = identity)
    expect_s3_class(e, "simpleError")
    expect_match(conditionMessage(e), case[[2]])
    expect_identical(deparse(conditionCall(e)), "tau_sph(x)")
    expect_identical(serialize(x, NULL), before)
  }
})

test_that("the result carries the column names as cov() does", {
  M <- matrix(c(0, 3, 1, 5, 0, 4, 2, 1), 4, dimnames = list(NULL, c("u", "v")))
  cases <- list(
    list(M, list(c("u", "v"), c("u", "v"))),
    list(unname(M), NULL),
    list(as.data.frame(M), list(c("u", "v"), c("u", "v"))),
    list(USArrests, dimnames(cov(USArrests)))
  )
  for (case in cases) {
    expect_identical(dimnames(tau_sph(case[[1]])), case[[2]])
    expect_identical(dimnames(tau_sph(case[[1]])), dimnames(cov(case[[1]])))
  }
})

# A fault of each kind put into distinct data at row `at`, against row `with`.
set_fault <- function(X, kind, at, with, col = 2L) {
  switch(kind,
    duplicate = X[at, ] <- X[with, ],
    near = X[at, ] <- X[with, ] + c(1e-8, rep(0, ncol(X) - 1L)),
    threshold = X[at, ] <- X[with, ] + c(2^-26, rep(0, ncol(X) - 1L)),
    "NA" = X[at, col] <- NA,
    "NaN" = X[at, col] <- NaN,
    "Inf" = X[at, col] <- Inf,
    "-Inf" = X[at, col] <- -Inf,
    overflow = X[at, col] <- 1e160
  )
  X
}

test_that("every kind of fault is reported with its rows and column", {
  set.seed(42)
  n <- 60
  base <- matrix(round(rnorm(n * 3), 3), n, 3, dimnames = list(NULL, c("a", "b", "c")))
  base[, 1] <- base[, 1] + seq_len(n)  # distinct rows, far apart
  # kind, expected kind, row of the fault; the other row of the pair.
  faults <- expand.grid(kind = c("duplicate", "near", "threshold", "NA", "NaN", "Inf", "-Inf", "overflow"),
                        at = c(2, 31, 60), stringsAsFactors = FALSE)
  expected_kind <- c(duplicate = "duplicate", near = "near_duplicate", threshold = "near_duplicate",
                     "NA" = "non_finite", "NaN" = "non_finite", "Inf" = "non_finite",
                     "-Inf" = "non_finite", overflow = "overflow")
  message <- c(duplicate = "rows %d and %d are equal", near = "rows %d and %d are at most 2\\^-26 apart",
               threshold = "rows %d and %d are at most 2\\^-26 apart",
               "NA" = "row %d holds NA in column \"b\"", "NaN" = "row %d holds NaN in column \"b\"",
               "Inf" = "row %d holds Inf in column \"b\"", "-Inf" = "row %d holds -Inf in column \"b\"",
               overflow = "the difference of rows %d and %d overflows in column \"b\"")
  for (r in seq_len(nrow(faults))) {
    kind <- faults$kind[r]
    at <- faults$at[r]
    # duplicates pair with a row before them; values fail with row 1
    with <- if (at == 2) 1 else at - 7
    X <- set_fault(base, kind, at, with)
    pair <- ref_first_failure(X)
    if (!kind %in% c("duplicate", "near", "threshold")) expect_identical(pair, c(1L, as.integer(at)))
    else expect_identical(pair, as.integer(c(with, at)))
    label <- sprintf("%s at row %d", kind, at)
    e <- tryCatch(tau_sph(X), error = identity)
    expect_s3_class(e, "tarvix_pair_error")
    expect_identical(class(e), c("tarvix_pair_error", "Rcpp::exception", "C++Error", "error", "condition"))
    expect_identical(e$rows, pair, label = label)
    expect_identical(e$kind, expected_kind[[kind]], label = label)
    expect_identical(e$column, if (kind %in% c("duplicate", "near", "threshold")) integer() else 2L,
                     label = label)
    shown <- if (expected_kind[[kind]] == "non_finite") sprintf(message[[kind]], at)
             else sprintf(message[[kind]], pair[1], pair[2])
    expect_match(conditionMessage(e), shown, label = label)
    expect_identical(deparse(conditionCall(e)), "tau_sph(X)")
  }
})

test_that("the pair reported is the computation's first failing pair", {
  set.seed(43)
  # Small data with several faults of mixed kinds; the oracle visits every pair.
  for (trial in 1:150) {
    n <- sample(2:25, 1)
    p <- sample(1:5, 1)
    X <- matrix(sample(c(round(rnorm(n * p), 1), 1e155, -1e155, 1e-9), n * p, replace = TRUE,
                       prob = c(rep(1, n * p), 0.5, 0.5, 1)), n, p)
    for (f in seq_len(sample(0:3, 1))) {
      at <- sample(n, 1)
      X <- set_fault(X, sample(c("duplicate", "near", "threshold", "NA", "Inf", "overflow"), 1),
                     at, sample(n, 1), sample(p, 1))
    }
    pair <- ref_first_failure(X)
    e <- tryCatch(tau_sph(X), error = identity)
    if (is.null(pair)) {
      expect_identical(e, tau_sph_cpp(X))
    } else {
      expect_identical(e$rows, pair, label = paste("trial", trial))
    }
  }
})

test_that("rows are named by the data's row names, or numbered without them", {
  X <- data.frame(a = c(1, 2, 3, 2), b = c(4, 5, 6, 5), row.names = c("w", "x", "y", "z"))
  expect_error(tau_sph(X), "rows \"x\" and \"z\" are equal")
  expect_error(tau_sph(unname(as.matrix(X))), "rows 2 and 4 are equal")
  expect_error(tau_sph(as.matrix(X)), "rows \"x\" and \"z\" are equal")
  # iris's row names are automatic: numbers; a subset's are names
  expect_error(tau_sph(iris[, 1:4]), "rows 102 and 143 are equal")
  expect_error(tau_sph(iris[101:150, 1:4]), "rows \"102\" and \"143\" are equal")
  expect_error(tau_sph(matrix(c(1, NA, 3, 4), 2)), "row 2 holds NA in column 1")
})

test_that("the count of further affected rows comes where it is cheap", {
  X <- cbind(c(1:6, 2, 2, 5, 1), c(0, 1:5, 1, 1, 4, -0))
  expect_error(tau_sph(X), "rows 1 and 10 are equal.*\\(4 rows in all repeat an earlier row\\)")
  expect_error(tau_sph(iris[, 1:4]), "no other row repeats an earlier one")
  expect_error(tau_sph(airquality), "row 5 holds NA in column \"Ozone\".*42 rows in all hold NA")
})

test_that("handlers for the routine's error still catch the diagnosed one", {
  X <- rbind(c(1, 2), c(3, 4), c(1, 2))
  caught <- tryCatch(tau_sph(X), `Rcpp::exception` = function(e) "caught")
  expect_identical(caught, "caught")
  # and a successful result is tau_sph_cpp's, untouched
  set.seed(44)
  Y <- heavy(200, 6)
  expect_identical(unname(tau_sph(Y)), tau_sph_cpp(Y))
})
