\name{tau_sph}
\alias{tau_sph}
\alias{tarvix_pair_error}
\title{Spherical Kendall's tau matrix of a data set}
\description{
Computes the spherical Kendall's tau matrix of a numeric matrix or data
frame, keeping the column names as \code{\link[stats]{cov}} does. When a
pair of observations makes the statistic undefined, the error names the
rows at fault.
}
\usage{
tau_sph(x, na.action = na.fail)
}
\arguments{
\item{x}{a numeric or logical matrix, or a data frame whose columns are all
  numeric, integer or logical; rows are observations and columns
  variables. A matrix of another class, such as a two-way
  \code{\link{table}}, is taken as a plain matrix.}
\item{na.action}{a function (or its name) that says what to do with rows
  holding \code{NA} or \code{NaN}: \code{\link[stats]{na.fail}}, the
  default, keeps them, and the computation then fails with an error that
  names the first such row; \code{\link[stats]{na.omit}} drops them.}
}
\details{
The values are those of \code{\link{tau_sph_cpp}} on \code{x} as a double
matrix, to the bit: with \eqn{x_i} the \eqn{i}-th row and \eqn{n} rows,
\deqn{K = \frac{2}{n(n-1)} \sum_{i<j} u_{ij} u_{ij}^T, \qquad
      u_{ij} = \frac{x_j - x_i}{\|x_j - x_i\|},}{
K = 2 / (n (n - 1)) * sum over i < j of u_ij u_ij',
u_ij = (x_j - x_i) / ||x_j - x_i||,}
computed in a fixed order of IEEE double operations. With fewer than two
rows every element is \code{NaN}.

The statistic is undefined when a pair of rows cannot be normalised: rows
that are equal or at most \eqn{2^{-26}}{2^-26} apart, rows holding
\code{NA}, \code{NaN} or an infinite value, and rows whose difference is so
large that its squared length overflows. The computation then stops at the
first such pair in the order \code{(1, 2), (1, 3), \ldots, (n-1, n)}.

The statistic does not depend on the unit of the data, but those limits of
the computation are absolute. Where the computation fails only because of
the unit (its first failing pair is distinct relative to the data's
magnitude, or its squared difference overflows), \code{tau_sph} computes
on \code{x} times \eqn{2^{-e}}{2^-e}, where \eqn{2^e}{2^e}, the data's
magnitude, is the largest power of two not above the largest absolute
value in \code{x}. Multiplying by a power of two is exact, so the result is
the computation on exactly rescaled data: the same as for \code{x} times
any power of two. Pairs of the rescaled data then count as duplicates when
they are at most \eqn{2^{-26}}{2^-26} times the data's magnitude apart.
Data that span so wide a range of magnitudes that rescaling would lose bits
in the subnormal range are not rescaled. A result that the computation
gives on \code{x} itself is always returned as it is.

When the computation fails, \code{tau_sph} finds the failing pair, at a
cost of at most about one computation, and reports it by the row names of
\code{x} (by numbers when it has none or, for a data frame, automatic ones,
and for a row whose name is empty), with the column concerned and, where
cheap to know, how many rows in all are affected. Rows dropped by
\code{na.action} keep their numbers.

Before a call that it expects to take longer than about 10 seconds,
\code{tau_sph} says so once with \code{\link{message}} (which
\code{\link{suppressMessages}} silences): the compiled computation cannot
be interrupted. The expectation comes from a computation on a few hundred
rows of the same number of columns, timed once per session; calls of
little work are not measured.
}
\value{
A \code{p} by \code{p} double matrix, \code{p} the number of columns of
\code{x}, with dimnames \code{list(colnames(x), colnames(x))} when \code{x}
has column names.
}
\section{Errors}{
An \code{x} of another kind (a vector, a character matrix, a data frame
with a factor or character column, \ldots) gives an ordinary error that
names the offending column or type.

A pair that cannot be normalised gives a condition of class
\code{c("tarvix_pair_error", "Rcpp::exception", "C++Error", "error",
"condition")}, so handlers written for \code{\link{tau_sph_cpp}}'s error
still catch it. Besides \code{message} and \code{call} it carries
\describe{
  \item{\code{rows}}{the two row numbers in \code{x} of the first failing
    pair;}
  \item{\code{kind}}{one of \code{"duplicate"}, \code{"near_duplicate"},
    \code{"non_finite"}, \code{"overflow"} and \code{"no_columns"};}
  \item{\code{column}}{the column number of the non-finite entry or of the
    overflowing difference, or \code{integer(0)}.}
}
What to do about each: remove repeated rows, for example with
\code{\link{unique}(x)}, where the analysis allows (the statistic treats
every row as a distinct observation); drop incomplete rows with
\code{na.action = na.omit}; infinite values have no direction and must be
recoded or removed.
}
\note{
The computation runs in compiled code and cannot be interrupted: it runs
until it finishes or meets a failing pair. Time grows as \eqn{n^2 p^2}; on
an AMD EPYC machine of 2026 (Zen 5, AVX-512) 2000 rows of 10 columns take
about 0.01 seconds, 10000 rows of 10 columns about 0.2 seconds and 5000
rows of 50 columns about 0.5 seconds.
}
\references{
Visuri, S., Koivunen, V. and Oja, H. (2000). Sign and rank covariance
matrices. \emph{Journal of Statistical Planning and Inference},
\bold{91}, 557--575.
}
\seealso{
\code{\link{tau_sph_cpp}}, the compiled routine, for double matrices
without names. \code{SSCov} in package \pkg{SpatialNP} computes the same
statistic; it is slower and returns \code{NaN} when the data hold duplicate
rows.
}
\examples{
K <- tau_sph(USArrests)
K
eigen(K, symmetric = TRUE)$vectors[, 1]

# iris repeats an observation: row 143 equals row 102
e <- tryCatch(tau_sph(iris[, 1:4]), tarvix_pair_error = function(e) e)
conditionMessage(e)
e$rows
K <- tau_sph(unique(iris[, 1:4]))

# incomplete rows dropped
tau_sph(airquality, na.action = na.omit)

# the unit does not matter: wavelengths in metres
X <- as.matrix(trees)
all.equal(tau_sph(X * 1e-7), tau_sph(X))
}
\keyword{multivariate}
\keyword{robust}
