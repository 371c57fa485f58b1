\name{tarvix-package}
\alias{tarvix-package}
\alias{tarvix}
\docType{package}
\title{Exact spherical Kendall's tau matrix}
\description{
The package computes the spherical Kendall's tau matrix of a numeric data
matrix in compiled code, with a fixed order of floating-point operations so
that results are reproducible to the bit. Its one function is
\code{\link{tau_sph_cpp}}.
}
\keyword{package}
