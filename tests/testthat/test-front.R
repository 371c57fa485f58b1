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
    list(local({ d <- data.frame(a = 1:2); d$m <- matrix(1:4, 2); d }), "column \"m\" of x is an integer matrix"),
    list(1:5, "x must be a numeric matrix .* not an integer vector"),
    list(c(1.5, 2), "not a double vector"),
    list(array(0, c(2, 2, 2)), "not a 3-dimensional double array"),
    list(array(1L, 3), "not a 1-dimensional integer array"),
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
    # with a subnormal entry beside it, the data cannot be rescaled exactly
    overflow = X[at, c(col, col %% ncol(X) + 1L)] <- if (ncol(X) > 1L) c(1e160, 1e-320) else 1e160
  )
  X
}

test_that("every kind of fault is reported with its rows and column", {
  set.seed(42)
  n <- 60
  base <- matrix(round(rnorm(n * 3), 3), n, 3, dimnames = list(NULL, c("a", "b", "c")))
  base[, 1] <- base[, 1] + seq_len(n)  # distinct rows, far apart
  # kind, expected kind, row of the fault; the other row of the pair.
  faults <- expand.grid(kind = c("duplicate", "NA", "NaN", "Inf", "-Inf", "overflow"),
                        at = c(2, 31, 60), stringsAsFactors = FALSE)
  expected_kind <- c(duplicate = "duplicate", "NA" = "non_finite", "NaN" = "non_finite", "Inf" = "non_finite",
                     "-Inf" = "non_finite", overflow = "overflow")
  message <- c(duplicate = "rows %d and %d are equal",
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
    if (kind != "duplicate") expect_identical(pair, c(1L, as.integer(at)))
    else expect_identical(pair, as.integer(c(with, at)))
    label <- sprintf("%s at row %d", kind, at)
    e <- tryCatch(tau_sph(X), error = identity)
    expect_s3_class(e, "tarvix_pair_error")
    expect_identical(class(e), c("tarvix_pair_error", "Rcpp::exception", "C++Error", "error", "condition"))
    expect_identical(e$rows, pair, label = label)
    expect_identical(e$kind, expected_kind[[kind]], label = label)
    expect_identical(e$column, if (kind == "duplicate") integer() else 2L,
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
    ref <- ref_unit_outcome(X)
    e <- tryCatch(tau_sph(X), error = identity)
    if (is.null(ref$pair)) {
      expect_identical(e, tau_sph_cpp(ref$data), label = paste("trial", trial))
    } else {
      expect_identical(e$rows, ref$pair, label = paste("trial", trial))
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

test_that("matrix-like classes, empty row names and a missing x are handled at the door", {
  tab <- as.table(matrix(c(1, 1, 2, 2, 3, 3), 2))
  cases <- list(
    list(quote(tau_sph(tab)), "rows \"A\" and \"B\" are equal"),
    list(quote(tau_sph(crimtab)), "rows \"9.4\" and \"9.6\" are equal.*3 rows in all repeat"),
    list(quote(tau_sph(ts(cbind(a = c(1, 2, 1), b = c(3, 4, 3))))), "rows 1 and 3 are equal"),
    list(quote(tau_sph(rbind(a = c(1, 2), c(1, 2)))), "rows \"a\" and 2 are equal"),
    list(quote(tau_sph(rbind(c(5, 6), b = c(1, 2), c(1, 2)))), "rows \"b\" and 3 are equal"),
    list(quote(tau_sph()), "argument \"x\" is missing, with no default")
  )
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_match(conditionMessage(e), case[[2]], label = deparse(case[[1]]))
    expect_identical(conditionCall(e), case[[1]], label = deparse(case[[1]]))
  }
  # a table without repeated rows computes as the plain matrix
  t2 <- as.table(matrix(c(1, 4, 2, 2, 3, 7), 2))
  expect_identical(tau_sph(t2), tau_sph(matrix(c(1, 4, 2, 2, 3, 7), 2, dimnames = dimnames(t2))))
})

test_that("other errors of the computation carry the caller's call", {
  e <- tryCatch(tau_sph(matrix(numeric(0), 0, 2^27)), error = identity)
  expect_identical(deparse(conditionCall(e)), "tau_sph(matrix(numeric(0), 0, 2^27))")
})

# Data sets without duplicate rows, and their result at unit scale.
unit_data <- list(USArrests = USArrests, trees = trees, swiss = swiss,
                  stackloss = stackloss, heavy = local({ set.seed(45); heavy(80, 5) }))

test_that("the result does not depend on the data's unit", {
  for (name in names(unit_data)) {
    x <- as.matrix(unit_data[[name]])
    K <- tau_sph(x)
    # factor, and whether the result must be K to the bit (powers of two)
    factors <- list(list(2^-40, TRUE), list(2^-600, TRUE), list(2^-1000, TRUE), list(2^300, TRUE),
                    list(1e-7, FALSE), list(1e-20, FALSE), list(1e160, FALSE), list(1e300, FALSE))
    for (f in factors) {
      label <- sprintf("%s times %g", name, f[[1]])
      got <- tau_sph(x * f[[1]])
      if (f[[2]]) expect_identical(got, K, label = label)
      else expect_equal(got, K, tolerance = 1e-13, label = label)
    }
  }
})

test_that("every power of two gives the same bits or the same error", {
  # rows closer than the routine's absolute threshold at some units only
  cases <- list(
    "close rows" = rbind(c(0, 0), c(1e-8, 0), c(1, 1)),
    # GPS points in degrees, 5e-9 degrees (0.5 mm) apart
    "GPS points" = cbind(c(47.3769, 47.3769 + 5e-9, 47.3770, 47.3771),
                         c(8.5417, 8.5417, 8.5419, 8.5416)),
    "threshold apart" = rbind(c(0, 0), c(2^-26, 0), c(3, 1)),
    "large entries" = rbind(c(1e150, 0), c(-1e150, 1), c(0, 1e150)),
    "an equal pair" = rbind(c(0, 0), c(1e-8, 0), c(1, 1), c(1e-8, 0)),
    "unrepresentable" = rbind(c(0, 0), c(2^-600, 0), c(1, 1))
  )
  for (name in names(cases)) {
    x <- cases[[name]]
    ref <- outcome(tau_sph(x))
    for (k in -30:30) {
      expect_identical(outcome(tau_sph(x * 2^k)), ref, label = sprintf("%s times 2^%d", name, k))
    }
  }
  expect_identical(tau_sph(cases[["close rows"]]), tau_sph_cpp(cases[["close rows"]] * 2^10))
  e <- tryCatch(tau_sph(cases[["an equal pair"]]), error = identity)
  expect_identical(e$rows, c(2L, 4L))
  e <- tryCatch(tau_sph(cases[["unrepresentable"]]), error = identity)
  expect_identical(e$kind, "near_duplicate")
  expect_match(conditionMessage(e),
               "rows 1 and 2 are distinct but too close to normalise: at most 2\\^-536 times")
})

test_that("a success of the computation is returned as it is, at any unit", {
  # distinct at unit scale, near-duplicates relative to the magnitude: the
  # computation succeeds, and its result stands
  x <- cbind(c(0, 1000, 2e-8, 500), c(0, 3, 0, 800))
  expect_identical(tau_sph(x), tau_sph_cpp(x))
})

test_that("rescaled data still reject duplicates and data that no scale can tell apart", {
  x <- as.matrix(USArrests) * 1e-12
  d <- x
  d[17, ] <- d[3, ]  # an exact duplicate
  e <- tryCatch(tau_sph(d), error = identity)
  expect_identical(e$rows, c(3L, 17L))
  expect_identical(e$kind, "duplicate")
  # distinct by 2^-60, within 2^-26 at unit scale: told apart once rescaled
  near <- x
  near[20, 1] <- near[4, 1] + 2^-60
  near[20, -1] <- near[4, -1]
  expect_identical(unname(tau_sph(near)), tau_sph_cpp(near * 2^500))
  # a pair that overflows and a true duplicate: the duplicate is named
  big <- as.matrix(USArrests) * 1e160
  big[9, ] <- big[2, ]
  e <- tryCatch(tau_sph(big), error = identity)
  expect_identical(e$rows, c(2L, 9L))
  # subnormal entries beside huge ones cannot be rescaled exactly
  e <- tryCatch(tau_sph(rbind(c(1e-310, 1), c(1e160, 0), c(0, 3))), error = identity)
  expect_identical(e$kind, "overflow")
})

test_that("na.action = na.omit drops incomplete rows; na.fail keeps today's error", {
  expect_identical(tau_sph(airquality, na.action = na.omit), tau_sph(na.omit(airquality)))
  expect_identical(tau_sph(airquality, na.action = "na.omit"), tau_sph(na.omit(airquality)))
  M <- as.matrix(airquality)
  expect_identical(tau_sph(M, na.action = na.exclude), tau_sph(na.omit(M)))
  e <- tryCatch(tau_sph(airquality), error = identity)
  expect_match(conditionMessage(e), "row 5 holds NA .*na.action = na.omit drops the rows with NA")
  expect_identical(tryCatch(tau_sph(airquality, na.action = na.fail), error = conditionMessage),
                   conditionMessage(e))
  # an infinite value is no missing value: no such hint
  expect_no_match <- function(x, re) expect_false(grepl(re, x))
  expect_no_match(tryCatch(tau_sph(rbind(c(1, Inf), c(2, 3))), error = conditionMessage), "na.action")
  # rows are named as in x after rows are dropped
  x <- rbind(c(1, 2), c(NA, 1), c(3, 5), c(1, 2))
  e <- tryCatch(tau_sph(x, na.action = na.omit), error = identity)
  expect_identical(e$rows, c(1L, 4L))
  expect_match(conditionMessage(e), "rows 1 and 4 are equal")
  for (bad in list(3, "no_such_function", function(x) 1:3)) {
    e <- tryCatch(tau_sph(x, na.action = bad), error = identity)
    expect_match(conditionMessage(e), "^na.action must")
    expect_identical(deparse(conditionCall(e)), "tau_sph(x, na.action = bad)")
  }
})

test_that("objects that as.matrix() makes numeric are taken; infinite values get a remedy", {
  skip_if_not_installed("Matrix")
  M <- as.matrix(USArrests)
  for (m in list(Matrix::Matrix(M), Matrix::Matrix(M, sparse = TRUE))) {
    expect_identical(tau_sph(m), tau_sph(M))
  }
  e <- tryCatch(tau_sph(Matrix::Matrix(c(TRUE, FALSE, NA, TRUE), 2) & FALSE), error = identity)
  expect_false(inherits(e, "simpleError") && grepl("not of class", conditionMessage(e)))
  expect_error(tau_sph(rbind(c(1, Inf), c(2, 3))), "recode it, or drop its rows")
})
