\name{tau_pca}
\alias{tau_pca}
\alias{print.tau_pca}
\title{Robust principal components by spherical Kendall's tau}
\description{
Principal components whose axes are the eigenvectors of the spherical
Kendall's tau matrix, with a robust centre and robust standard deviations,
in an object that \code{\link[stats]{prcomp}}'s methods take:
\code{print}, \code{summary}, \code{predict}, \code{\link[stats]{biplot}}
and \code{\link[stats]{screeplot}} work as for \code{prcomp}.
}
\usage{
tau_pca(x, scale. = FALSE, ties = c("error", "zero"), na.action = na.fail,
        retx = TRUE)
}
\arguments{
\item{x}{a numeric matrix or data frame, as for \code{\link{tau_sph}}:
  rows are observations, columns variables.}
\item{scale.}{\code{FALSE}, the default, analyses the data as they are;
  \code{TRUE} divides each column by its MAD (\code{\link[stats]{mad}})
  first; or a vector of one positive divisor per column.}
\item{ties, na.action}{passed to \code{\link{tau_sph}}: what equal rows
  mean, and what to do with rows holding \code{NA}.}
\item{retx}{whether to return the scores.}
}
\details{
The spherical Kendall's tau matrix \eqn{K} is orthogonally equivariant but
not affinely: rotating the data rotates its eigenvectors, but scaling one
variable changes them. Like the covariance matrix, it lets the variables
with the largest numbers set the first axes. When the variables are in
different units, or on scales that carry no meaning for the analysis, use
\code{scale. = TRUE}, which divides each column by its MAD, a robust
scale, in the way that \code{prcomp(scale. = TRUE)} divides by the
standard deviation. When all variables share one unit whose size matters
(coordinates in one frame, measurements of one kind), keep
\code{scale. = FALSE}.

The components are the eigenvectors of \eqn{K}, in decreasing order of
\eqn{K}'s eigenvalues. For data from an elliptical distribution (the
multivariate normal and \eqn{t} among them) with scatter matrix
\eqn{\Sigma}, the eigenvectors of \eqn{K} are those of \eqn{\Sigma}, and
its eigenvalues come in the same order as \eqn{\Sigma}'s (Visuri, Koivunen
and Oja, 2000): they estimate the principal axes and their order. The
eigenvalues themselves are not variances. They sum to 1 (with distinct
rows) and lie closer together than \eqn{\Sigma}'s: the eigenvalue of axis
\eqn{k} is the mean of \eqn{\lambda_k z_k^2 / \sum_j \lambda_j z_j^2}{
lambda_k z_k^2 / sum_j lambda_j z_j^2} over standard normal
\eqn{z}, \eqn{\lambda} the eigenvalues of \eqn{\Sigma}. They are kept as
\code{eigenvalues}.

The centre is the spatial median, the point \eqn{m} that minimises
\eqn{\sum_i \|x_i - m\|}{sum_i ||x_i - m||}, computed by the Weiszfeld
iteration with the step of Vardi and Zhang (2000) at a data point. It is,
like \eqn{K}, orthogonally equivariant and robust. The scores are the
centred (and scaled) data times the rotation, and \code{sdev}, the
standard deviations that \code{summary}, \code{screeplot} and
\code{biplot} use, are the MAD of the scores along each axis: a robust
scale, which for normal data estimates the standard deviation along the
axis and which a few gross outliers do not set. In \code{summary}, the
"Proportion of Variance" is therefore each axis's share of the robust
variances \code{sdev^2}. Since the order of the axes is \eqn{K}'s, those
shares need not decrease in samples whose axes have nearly equal scales.
}
\value{
An object of class \code{c("tau_pca", "prcomp")}, a list with
\item{sdev}{the MAD of the scores along each axis;}
\item{rotation}{the eigenvectors of \eqn{K} (one column each, named
  \code{PC1}, \code{PC2}, \ldots);}
\item{center}{the spatial median, in the units of \code{x};}
\item{scale}{\code{FALSE}, or the divisors of the columns;}
\item{x}{the scores, if \code{retx} is true;}
\item{eigenvalues}{the eigenvalues of \eqn{K};}
\item{tau}{\eqn{K}, the spherical Kendall's tau matrix of the (scaled)
  data;}
\item{n.obs}{the number of rows analysed;}
\item{ties}{the \code{ties} argument;}
\item{na.action}{where \code{na.action} dropped rows, the rows dropped.}
}
\references{
Visuri, S., Koivunen, V. and Oja, H. (2000). Sign and rank covariance
matrices. \emph{Journal of Statistical Planning and Inference},
\bold{91}, 557--575.

Vardi, Y. and Zhang, C.-H. (2000). The multivariate L1-median and
associated data depth. \emph{Proceedings of the National Academy of
Sciences}, \bold{97}, 1423--1426.
}
\seealso{
\code{\link{tau_sph}}, \code{\link[stats]{prcomp}}.
}
\examples{
# Assault has the largest numbers and sets the first axis alone
tau_pca(USArrests)$rotation[, 1]

# in units of each variable's MAD, all four take part
p <- tau_pca(USArrests, scale. = TRUE)
p
summary(p)
head(predict(p, USArrests))
screeplot(p)
biplot(p, cex = 0.6)

# iris repeats an observation: count the equal pair as a tie
tau_pca(iris[, 1:4], ties = "zero")$eigenvalues
}
\keyword{multivariate}
\keyword{robust}
