// The yardstick for bench/call.R: an Rcpp function that takes the data
// matrix and returns a new p x p matrix, and does nothing else.
#include <Rcpp.h>

// [[Rcpp::export]]
Rcpp::NumericMatrix new_square(const Rcpp::NumericMatrix& x) {
    return Rcpp::NumericMatrix(x.ncol(), x.ncol());
}
