# Long calls: announced, and run in a child process that an interrupt ends.

# Runs expr with calls of `seconds` or more taken as long, and returns its
# value with the number of children started meanwhile.
with_threshold <- function(seconds, expr) {
  calls <- tarvix:::long_calls
  old <- calls$seconds
  before <- calls$children
  assign("seconds", seconds, envir = calls)
  on.exit(assign("seconds", old, envir = calls))
  value <- suppressMessages(force(expr))
  list(value = value, children = calls$children - before)
}

# Enough pairs times p^2 to be measured (over the announcement floor), and
# a few hundredths of a second of work.
set.seed(71)
long_x <- matrix(rnorm(4000 * 20), 4000, dimnames = list(NULL, paste0("v", 1:20)))
long_dup <- long_x
long_dup[3000, ] <- long_dup[17, ]

skip_without_fork <- function() {
  skip_on_os("windows")
  skip_if(is.null(tarvix:::child_method()), "no child processes in this session")
}

# The tests that start R sessions through callr come last: once processx
# has started a process, its handler of finished children stands in the
# way of parallel's, and forked children stay in the process table (as
# zombies) until R exits.

test_that("long calls are announced from a measurement; short ones are not measured", {
  rm(list = ls(tarvix:::pair_seconds), envir = tarvix:::pair_seconds)
  expect_silent(tau_sph(USArrests))
  expect_false(tarvix:::announce(3000, 10))
  expect_false(tarvix:::announce(1e6, 0))
  expect_identical(ls(tarvix:::pair_seconds), character())
  calls <- tarvix:::long_calls
  old <- calls$seconds
  on.exit(assign("seconds", old, envir = calls))
  assign("seconds", 0, envir = calls)
  expect_message(tarvix:::announce(3e5, 2), "300000 rows of 2 columns take about [0-9.]+ (seconds|minutes|hours) here")
  expect_identical(ls(tarvix:::pair_seconds), "2")
  rate <- tarvix:::pair_seconds[["2"]]
  expect_true(rate > 0 && rate < 1e-5)
  assign("seconds", 1e6, envir = calls)
  expect_false(tarvix:::announce(3e5, 2))
  # calls below the threshold start no child
  expect_identical(with_threshold(1e6, tau_sph(long_x))$children, 0L)
  expect_identical(with_threshold(0, tau_sph(USArrests))$children, 0L)
})

test_that("a long call in a child gives the in-process bits and errors", {
  skip_without_fork()
  inside <- with_threshold(Inf, list(named = tau_sph(long_x), plain = tau_sph(unname(long_x)),
                                     error = tryCatch(tau_sph(long_dup), error = identity)))
  outside <- with_threshold(0, list(named = tau_sph(long_x), plain = tau_sph(unname(long_x)),
                                    error = tryCatch(tau_sph(long_dup), error = identity)))
  expect_identical(inside$children, 0L)
  expect_gte(outside$children, 3L)
  expect_identical(outside$value$named, inside$value$named)
  expect_identical(outside$value$plain, inside$value$plain)
  expect_identical(outside$value$error, inside$value$error)
  expect_s3_class(outside$value$error, "tarvix_pair_error")
  expect_identical(outside$value$error$rows, c(17L, 3000L))
  # and with the child switched off
  old <- options(tarvix.child = FALSE)
  on.exit(options(old))
  off <- with_threshold(0, tau_sph(long_x))
  expect_identical(off$children, 0L)
  expect_identical(off$value, inside$value$named)
})

test_that("the random number state is left as it was", {
  skip_without_fork()
  set.seed(72)
  seed <- .Random.seed
  with_threshold(0, tau_sph(long_x))
  expect_identical(.Random.seed, seed)
  rm(".Random.seed", envir = globalenv())
  with_threshold(0, tau_sph(long_x))
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  set.seed(73)
})

test_that("forked workers compute in their own process", {
  skip_without_fork()
  got <- with_threshold(0, parallel::mclapply(1:2, function(i) {
    list(how = tarvix:::child_method(), K = tau_sph(long_x), children = tarvix:::long_calls$children)
  }, mc.cores = 2))$value
  for (g in got) {
    expect_null(g$how)
    expect_identical(g$K, tau_sph(long_x))
  }
})

test_that("the status line says what has passed and what is left", {
  cases <- list(list(3, 20, "tau_sph: 3 s elapsed, about 17 s left \\(estimated\\)"),
                list(75, 4000, "1:15 min elapsed, about 1:05 h left"),
                list(30, 20, "30 s elapsed, longer than estimated"))
  for (case in cases) expect_match(tarvix:::status_line(case[[1]], case[[2]]), case[[3]])
})

# A child of kind `how` gives the routine's value and its error as they
# are, and its death as an error within 20 s.
expect_child_outcomes <- function(how) {
  kill_self <- function(X) tools::pskill(Sys.getpid(), tools::SIGKILL)
  expect_identical(tarvix:::in_child(long_x, 1, how), tau_sph_cpp(long_x))
  e <- tryCatch(tarvix:::in_child(long_dup, 1, how), error = identity)
  expect_identical(class(e), c("Rcpp::exception", "C++Error", "error", "condition"))
  t0 <- Sys.time()
  e <- tryCatch(tarvix:::in_child(long_x, 1, how, f = kill_self), error = identity)
  expect_s3_class(e, "tarvix_child_error")
  expect_match(conditionMessage(e), "ended without a result .*tarvix.child = FALSE")
  expect_lt(as.double(Sys.time() - t0, units = "secs"), 20)
}

test_that("a child that dies is an error, not a hang", {
  skip_without_fork()
  expect_child_outcomes("fork")
  # time for parallel to reap the children before the tests below start
  # processx's
  Sys.sleep(1)
})

test_that("a background session gives the same, and its death is an error too", {
  skip_on_cran()
  skip_if_not_installed("callr")
  expect_child_outcomes("session")
})

test_that("an interrupt ends a long call within a second or two, and its child", {
  skip_on_cran()
  skip_without_fork()
  skip_if_not_installed("callr")
  skip_if_not_installed("ps")
  lib <- dirname(system.file(package = "tarvix"))
  # about 3.4e10 pairs: a minute or more on one core
  p <- callr::r_bg(function(lib) {
    library(tarvix, lib.loc = lib)
    X <- matrix(sin(seq_len(260000 * 10)) * 1e3 + seq_len(260000), ncol = 10)
    r <- tryCatch(tau_sph(X), interrupt = function(e) "interrupted")
    list(r = r, at = Sys.time())
  }, args = list(lib = lib), libpath = c(lib, .libPaths()))
  on.exit(p$kill())
  kids <- list()
  t0 <- Sys.time()
  while (!length(kids) && p$is_alive() && Sys.time() - t0 < 60) {
    Sys.sleep(0.1)
    kids <- ps::ps_children(p$as_ps_handle())
  }
  expect_length(kids, 1L)
  Sys.sleep(3)
  sent <- Sys.time()
  p$interrupt()
  p$wait(10000)
  res <- p$get_result()
  expect_identical(res$r, "interrupted")
  expect_lt(as.double(res$at - sent, units = "secs"), 2)
  for (k in kids) expect_false(ps::ps_is_running(k))
})
