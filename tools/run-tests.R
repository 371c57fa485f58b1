# Runs the testthat suite against the installed package and ends with the
# totals "N passed, N failed, N skipped" alone on the last line. Unexpected
# warnings count as failures. Tests kept off CRAN run here.
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages({
  library(testthat)
  library(tarvix)
})
res <- as.data.frame(test_dir(file.path(here, "..", "tests", "testthat"),
                              reporter = SummaryReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE, stop_on_warning = FALSE))
# Forked children that parallel did not reap (processx's handler of
# finished children, once callr has started a session, stands in the way of
# parallel's) are let go now, so that nothing is said after the totals.
if (.Platform$OS.type == "unix") invisible(try(get("cleanup", asNamespace("parallel"))(kill = TRUE), silent = TRUE))
failed <- sum(res$failed) + sum(res$error) + sum(res$warning > 0)
passed <- sum(res$passed)
skipped <- sum(res$skipped)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1L else 0L)
