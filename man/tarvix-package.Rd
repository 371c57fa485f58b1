\name{tarvix-package}
\alias{tarvix-package}
\alias{tarvix}
\docType{package}
\title{Exact spherical Kendall's tau matrix}
\description{
The package computes the spherical Kendall's tau matrix of a numeric data
matrix in compiled code, with a fixed order of floating-point operations so
that results are reproducible to the bit. \code{\link{tau_sph}} takes a
numeric matrix or data frame and names the rows at fault when the statistic
is undefined; \code{\link{tau_sph_cpp}} is the compiled routine itself.
}
\keyword{package}
