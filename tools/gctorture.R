# Every argument path of tau_sph_cpp once with gctorture on: a collection at
# every allocation finds an object the call forgot to protect. Expects the
# package on the library path; exits non-zero when a call goes wrong.
suppressPackageStartupMessages(library(tarvix))
z <- matrix(complex(real = c(0, 3, 1, 0, 4, 2), imaginary = 0), 3)
cases <- list(
  list(NULL, "Rcpp::not_compatible"),
  list(list(1, 2), "Rcpp::not_compatible"),
  list(matrix(letters[1:4], 2), "Rcpp::not_compatible"),
  list(sum, "Rcpp::not_compatible"),
  list(c(1, 2, 3), "Rcpp::not_a_matrix"),
  list(array(0, c(2, 2, 2)), "Rcpp::not_a_matrix"),
  list(1:3, "Rcpp::not_a_matrix"),
  list(rbind(c(1, 2), c(1, 2)), "Rcpp::exception"),
  list(matrix(c(1L, NA, 3L, 4L), 2), "Rcpp::exception"),
  list(matrix(0, 2, 0), "Rcpp::exception"),
  list(matrix(numeric(0), 0, 2^27), "simpleError"),
  list(rbind(c(0, 0), c(3, 4), c(1, 7)), NA),
  list(matrix(c(0L, 3L, 1L, 0L, 4L, 2L), 3), NA),
  list(matrix(c(TRUE, FALSE, TRUE, FALSE, TRUE, TRUE), 3), NA),
  list(matrix(as.raw(c(0, 3, 1, 0, 4, 2)), 3), NA),
  list(z, NA),
  list(matrix(1, 1, 3), NA),
  list(matrix(0, 0, 0), NA)
)
reference <- lapply(cases, function(case) tryCatch(tau_sph_cpp(case[[1]]), error = identity))
bad <- 0L
gctorture(TRUE)
for (k in seq_along(cases)) {
  got <- tryCatch(tau_sph_cpp(cases[[k]][[1]]), error = identity)
  want <- cases[[k]][[2]]
  ok <- if (is.na(want)) identical(got, reference[[k]]) else inherits(got, want)
  if (!ok) bad <- bad + 1L
}
# Building an error's condition with a masked sys.calls in the way.
assign("sys.calls", function() stop("masked sys.calls"), envir = globalenv())
got <- tryCatch(tau_sph_cpp(NULL), error = conditionMessage)
rm("sys.calls", envir = globalenv())
gctorture(FALSE)
if (!identical(got, "masked sys.calls")) bad <- bad + 1L
cat(sprintf("gctorture: %d of %d argument paths wrong\n", bad, length(cases) + 1L))
quit(status = if (bad > 0L) 1L else 0L)
