# What the call must survive: every kind of R object, R's own errors on the
# way (allocation, warnings turned into errors, masked R functions), and many
# failures in a row.

# The outcome the package must give for any object x.
expected_outcome <- function(x) {
  type <- typeof(x)
  if (!type %in% c("logical", "integer", "double", "complex", "raw")) {
    return(list(error = "Rcpp::not_compatible", message = not_compatible(type)))
  }
  d <- attr(x, "dim")
  if (length(d) != 2L) return(list(error = "Rcpp::not_a_matrix", message = "Not a matrix."))
  D <- suppressWarnings(as.double(x))  # R's own coercion, as the package's
  dim(D) <- d
  outcome(ref_tau(D))
}

# The same, with the normalisation failure's class as the package raises it.
expected_for <- function(x) {
  e <- expected_outcome(x)
  if (is.list(e) && identical(e$message, norm_failure)) e$error <- "Rcpp::exception"
  e
}

edge_values <- c(NA, NaN, Inf, -Inf, 0, -0, 5e-324, 2.2e-308, 1.7976931348623157e308,
                 -1.7976931348623157e308, 1.3e154, 1e-154, 2^-26, 1, -1)

random_atomic <- function() {
  n <- sample(0:5, 1)
  p <- sample(0:4, 1)
  m <- n * p
  vals <- if (runif(1) < 0.5) rnorm(m) * 10^sample(-5:5, 1) else numeric(m)
  hits <- runif(m) < 0.2
  vals[hits] <- sample(edge_values, sum(hits), replace = TRUE)
  x <- switch(sample(5, 1),
    vals,
    as.integer(ifelse(is.finite(vals) & abs(vals) < 1e9, round(vals * 100), NA)),
    vals != 0,
    complex(real = vals, imaginary = ifelse(runif(m) < 0.3, 1, 0)),
    as.raw(sample(0:255, m, replace = TRUE))
  )
  shape <- sample(4, 1)
  if (shape == 1) {
    dim(x) <- c(n, p)
    if (runif(1) < 0.3 && n > 0 && p > 0) dimnames(x) <- list(letters[seq_len(n)], LETTERS[seq_len(p)])
  } else if (shape == 2 && m > 0) {
    dim(x) <- c(n, p, 1L)
  }
  if (runif(1) < 0.2) class(x) <- "tarvix_test_class"
  if (runif(1) < 0.2) attr(x, "note") <- "kept"
  x
}

other_objects <- list(
  NULL, quote(sym), pairlist(1, 2), function(x) x, globalenv(), new.env(),
  quote(f(x)), `if`, sum, letters[1:4], matrix(letters[1:4], 2), expression(1 + 2),
  list(1, 2), data.frame(a = 1:3, b = 4:6), compiler::compile(quote(1 + 2)),
  methods::new("externalptr"), methods::getClass("numeric"), factor(c("a", "b"))
)

test_that("random objects of every type give the reference result or the specified error", {
  set.seed(20261220)
  objects <- c(other_objects, replicate(400, random_atomic(), simplify = FALSE))
  for (x in objects) {
    before <- serialize(x, NULL)
    may_warn <- is.complex(x) && any(Im(x) != 0 & !is.na(x))
    warnings <- character()
    got <- withCallingHandlers(outcome(tau_sph_cpp(x)), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    label <- paste(typeof(x), paste(dim(x), collapse = "x"))
    expect_identical(got, expected_for(x), label = label)
    expect_identical(serialize(x, NULL), before, label = label)
    if (may_warn) {
      expect_true(all(grepl("imaginary parts discarded", warnings)), label = label)
    } else {
      expect_identical(warnings, character(), label = label)
    }
  }
})

test_that("R's own errors on the way reach the caller as R's errors", {
  # No elements, but p * p is longer than any R vector.
  expect_error(tau_sph_cpp(matrix(numeric(0), 0, 2^27)), "vector is too large")
  # A warning made an error during the coercion of a complex matrix.
  old <- options(warn = 2)
  on.exit(options(old))
  z <- matrix(complex(real = c(0, 3, 0, 4), imaginary = 1), 2)
  expect_error(tau_sph_cpp(z), "imaginary parts discarded")
  options(old)
  expect_identical(tau_sph_cpp(rbind(c(0, 0), c(3, 4))),
                   matrix(c(0.36, 0.48, 0.48, 0.6400000000000001), 2))
})

test_that("R's failure to allocate the result reaches the caller", {
  # p * p fits, the memory does not. The request exceeds what
  # AddressSanitizer's allocator supports, which aborts unless told to
  # return NULL: off CRAN, whose sanitizer machines may keep the defaults.
  skip_on_cran()
  expect_error(tau_sph_cpp(matrix(numeric(0), 0, 2^25)), "cannot allocate")
})

test_that("an R error while the condition is built does not take the session down", {
  # The condition's call is found by evaluating sys.calls() in the global
  # environment; a masked one that fails must end in an R error.
  assign("sys.calls", function() stop("masked sys.calls"), envir = globalenv())
  on.exit(rm("sys.calls", envir = globalenv()))
  expect_error(tau_sph_cpp(rbind(c(1, 1), c(1, 1))), "masked sys.calls")
  expect_error(tau_sph_cpp(NULL), "masked sys.calls")
  rm("sys.calls", envir = globalenv())
  on.exit()
  expect_error(tau_sph_cpp(NULL), class = "Rcpp::not_compatible")
})

test_that("thousands of failing calls of every kind leave memory use flat", {
  bad <- list(NULL, "a", list(1), 1:3, array(0, c(2, 2, 2)), matrix(1, 2, 2),
              matrix(NA_real_, 3, 2), matrix(0, 2, 0), matrix(numeric(0), 0, 2^27),
              matrix(1L, 3, 2))
  z <- matrix(complex(real = 1:4, imaginary = 1), 2)
  run <- function(times) {
    old <- options(warn = 2)
    on.exit(options(old))
    for (i in seq_len(times)) {
      for (b in bad) try(tau_sph_cpp(b), silent = TRUE)
      try(tau_sph_cpp(z), silent = TRUE)
    }
  }
  run(100)
  before <- gc(full = TRUE)[, "used"]
  run(2000)
  after <- gc(full = TRUE)[, "used"]
  # 22000 failed calls: a leaked hold on a single object each would add
  # thousands of cells.
  expect_lt(after[["Ncells"]] - before[["Ncells"]], 1000)
  expect_lt(after[["Vcells"]] - before[["Vcells"]], 10000)
})
