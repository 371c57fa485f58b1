\name{tau_sph_cpp}
\alias{tau_sph_cpp}
\title{Spherical Kendall's tau matrix}
\description{
Computes the spherical Kendall's tau matrix of a data matrix: the average,
over all pairs of distinct rows, of the outer product of the unit vector
pointing from one row of the pair to the other.
}
\usage{
tau_sph_cpp(X)
}
\arguments{
\item{X}{a matrix whose rows are observations and whose columns are
  variables: double, or logical, integer, complex (real parts) or raw, which
  are converted to double first.}
}
\details{
With \eqn{x_i} the \eqn{i}-th row of \code{X} and \eqn{n} rows,
\deqn{K = \frac{2}{n(n-1)} \sum_{i<j} u_{ij} u_{ij}^T, \qquad
      u_{ij} = \frac{x_j - x_i}{\|x_j - x_i\|}.}{
K = 2 / (n (n - 1)) * sum over i < j of u_ij u_ij',
u_ij = (x_j - x_i) / ||x_j - x_i||.}

Every operation is an IEEE double operation in a fixed order (pairs in the
order (1,2), (1,3), \ldots, (n-1,n), each squared distance summed over the
columns from left to right, each coordinate divided by the distance), so the
result is the same to the bit on every platform and build. It is exactly
symmetric and, with two or more rows, its trace is 1 up to rounding.

The statistic is undefined when a pair of rows cannot be normalised: equal
rows, rows whose squared distance is at most \eqn{2^{-52}}, and rows whose
squared distance is not finite (any \code{NA}, \code{NaN} or infinite entry,
or differences so large that their squares overflow). Such data raise an
error. With fewer than two rows there is no pair, and every element of the
result is \code{NaN}.
}
\value{
A \code{p} by \code{p} double matrix, \code{p = ncol(X)}, with no attribute
other than \code{dim}.
}
\section{Errors}{
Errors are R conditions with classes \code{c(cls, "C++Error", "error",
"condition")}, where \code{cls} is
\describe{
  \item{\code{"Rcpp::not_compatible"}}{\code{X} is not of a numeric, logical,
    complex or raw type (for example \code{NULL}, a list or data frame, or a
    character matrix);}
  \item{\code{"Rcpp::not_a_matrix"}}{\code{X} has no two-dimensional
    \code{dim} attribute;}
  \item{\code{"Rcpp::exception"}}{a pair of rows cannot be normalised.}
}
}
\examples{
X <- rbind(c(0, 0), c(1, 0), c(0, 1))
tau_sph_cpp(X)

set.seed(1)
K <- tau_sph_cpp(matrix(rnorm(200), 100, 2))
eigen(K, symmetric = TRUE)

# duplicated rows make the statistic undefined
try(tau_sph_cpp(rbind(c(1, 2), c(1, 2))))
}
\seealso{
\code{\link{tau_sph}}, the function for R users: it takes data frames,
keeps column names and names the rows at fault when the statistic is
undefined.
}
\keyword{multivariate}
\keyword{robust}
