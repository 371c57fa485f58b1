\name{tau_sph}
\alias{tau_sph}
\alias{tarvix_pair_error}
\title{Spherical Kendall's tau matrix of a data set}
\description{
Computes the spherical Kendall's tau matrix of a numeric matrix or data
frame, keeping the column names as \code{\link[stats]{cov}} does. When a
pair of observations makes the statistic undefined, the error names the
rows at fault. \code{\link{tau_pca}} turns it into robust principal
components.
}
\usage{
tau_sph(x, na.action = na.fail, ties = c("error", "zero"))
}
\arguments{
\item{x}{a numeric or logical matrix, or a data frame whose columns are all
  numeric, integer or logical; rows are observations and columns
  variables. A matrix of another class, such as a two-way
  \code{\link{table}}, is taken as a plain matrix, and another
  two-dimensional object (a matrix of package \pkg{Matrix}, for example)
  as the numeric matrix that \code{\link{as.matrix}} makes of it.}
\item{na.action}{a function (or its name) that says what to do with rows
  holding \code{NA} or \code{NaN}. Under \code{\link[stats]{na.fail}},
  the default, no row is dropped, and the call fails with an error that
  names the first such row; \code{\link[stats]{na.omit}} drops them.}
\item{ties}{what a pair of equal rows means: \code{"error"}, the default,
  stops with an error that names the first such pair; \code{"zero"} counts
  it as a pair whose unit vector is zero (see Details).}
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
the unit (its first failing pair is distinct but closer than
\eqn{2^{-26}}{2^-26}, or its squared difference overflows),
\code{tau_sph} computes on \code{x} times the power of two that brings
the data to the largest scale at which no squared difference can overflow
(the largest range of a column near \eqn{2^{509}}{2^509}). Multiplying by
a power of two is exact, and that scale is the same for \code{x} times any
power of two \eqn{2^k}{2^k}, so \code{tau_sph(x * 2^k)} gives the same
bits, or the same error, as \code{tau_sph(x)} for every \eqn{k} at which
\code{x * 2^k} neither overflows nor holds subnormal numbers. Only rows
that no scale can tell apart (about \eqn{2^{-535}}{2^-535} times the
data's largest column range apart) then fail as near duplicates. Data
that span so wide a range of magnitudes that rescaling would lose bits in
the subnormal range are not rescaled. A result that the computation gives
on \code{x} itself is returned as it is: it has the same bits.

With \code{ties = "zero"}, a pair of equal rows contributes the spatial
sign of the zero vector, which is zero, in the textbook convention
\eqn{S(0) = 0}{S(0) = 0}, and still counts among the \eqn{n(n-1)/2}
pairs: the trace of the result is then the share of pairs of unequal
rows, less than 1. Data without equal rows give the default's result, to
the bit. With equal rows, the sum cannot take the computation's order,
since the computation rejects them: the distinct rows go through it, and
the pairs that involve repeated rows are added with their multiplicities,
grouped by multiplicity (the sum within each group and across two groups
from the computation, or directly where one group is small). The result
is deterministic and agrees with the definition to rounding, and it is
fast where few rows repeat and where few distinct rows repeat many times.
Equal means equal in every column (\code{-0} equals \code{0}); rows
holding \code{NA}, \code{NaN} or infinite values still fail. Use it where
repeated values are part of the data (rounded measurements, counts,
ratings); where a repeated row is an accident of data entry, removing it
may suit the analysis better.

When the computation fails, \code{tau_sph} finds the failing pair, at a
cost of at most about one computation, and reports it by the row names of
\code{x} (by numbers when it has none or, for a data frame, automatic ones,
and for a row whose name is empty), with the column concerned and, where
cheap to know, how many rows in all are affected. Rows dropped by
\code{na.action} keep their numbers.

On a plain double matrix with the default arguments, \code{tau_sph} adds
a few microseconds to \code{\link{tau_sph_cpp}}.

Before a call that it expects to take longer than about 10 seconds,
\code{tau_sph} says so once with \code{\link{message}} (which
\code{\link{suppressMessages}} silences). The expectation comes from a
computation on a few hundred rows of the same number of columns, timed
once per session; calls of little work are not measured.

The compiled computation cannot be interrupted, so such a long call runs
in a child process, and \code{tau_sph} waits for it in a loop that an
interrupt (Ctrl-C, or Esc in R's GUIs) ends within a second, killing the
child; so does any error in the waiting session. The result is the same
to the bit, and the child's errors arrive as the same conditions. In an
interactive session a status line shows the time elapsed and the
estimated time left. On Unix-alikes the child is a fork of the session
(\code{\link[parallel]{mcparallel}}), which shares the data with it until
either writes them, and starts at once. On Windows it is a background R
session (\code{r_bg} of package \pkg{callr}, where it is installed), which
receives a copy of the data through a file: about a second to start, and
memory for the copy in both processes. Inside a forked worker of a session
that had the package loaded (\code{\link[parallel]{mclapply}} and the
like), long calls run in the worker's own process, so that they end with
it. \code{options(tarvix.child = FALSE)} keeps every call in the
session's own process, where it cannot be interrupted: for a GUI or an
embedding that forbids forking, or a cluster job that must not start
processes. A child that ends without a result (killed, or out of memory)
gives an error of class \code{"tarvix_child_error"}.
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
What to do about each kind:
\describe{
  \item{\code{"duplicate"}}{two rows are equal: \code{ties = "zero"}
    counts such pairs as pairs without direction; or remove repeated rows,
    for example with \code{\link{unique}(x)}, where the analysis allows
    (the statistic treats every row as a distinct observation).}
  \item{\code{"near_duplicate"}}{two rows are distinct but so close,
    relative to the spread of the data, that no scale can tell them apart:
    treat them as equal.}
  \item{\code{"non_finite"}}{a row holds \code{NA}, \code{NaN} or an
    infinite value: drop incomplete rows with \code{na.action = na.omit};
    infinite values have no direction and must be recoded or removed, for
    example with \code{x[is.finite(rowSums(x)), ]}.}
  \item{\code{"overflow"}}{a difference of rows overflows and the data
    cannot be rescaled exactly (they also hold subnormal numbers): rescale
    the data.}
  \item{\code{"no_columns"}}{\code{x} has no columns and at least two
    rows: every pair is equal; \code{ties = "zero"} gives the
    \eqn{0 \times 0}{0 x 0} matrix.}
}
}
\note{
The compiled computation runs until it finishes or meets a failing pair
(long calls in a child process can be interrupted, see Details). Time grows as \eqn{n^2 p^2}; on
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
\code{\link{tau_pca}} for principal components. \code{\link{tau_sph_cpp}}, the compiled routine, for double matrices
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

# or count the equal pair as a pair without direction
K <- tau_sph(iris[, 1:4], ties = "zero")
sum(diag(K))   # the share of unequal pairs

# the unit does not matter: wavelengths in metres
X <- as.matrix(trees)
all.equal(tau_sph(X * 1e-7), tau_sph(X))
identical(tau_sph(X * 2^-30), tau_sph(X))
}
\keyword{multivariate}
\keyword{robust}
