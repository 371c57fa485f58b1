# Installs the packages that the library lacks, through the repositories
# configured in R's "repos" option: those in `needed` when sourced, or those
# named on the command line (Rscript tools/deps.R Rcpp testthat ...).
if (!exists("needed", inherits = FALSE)) needed <- commandArgs(trailingOnly = TRUE)
missing <- needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) {
  repos <- getOption("repos")
  if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) {
    stop("no package repository is configured in options('repos')")
  }
  message("installing ", paste(missing, collapse = ", "), " into ", .libPaths()[1L])
  # not quiet: when an install fails, its own output says why
  install.packages(missing, lib = .libPaths()[1L])
  still <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still)) stop("could not install ", paste(still, collapse = ", "), ": see the output above")
}
