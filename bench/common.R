# Sourced by the benchmark scripts once they have set `here` (this folder):
# sets `root`, installs and loads tarvix from the checkout (tools/install.R)
# and defines what they share, with bench/timing.R.
root <- normalizePath(file.path(here, ".."))
source(file.path(here, "timing.R"))
source(file.path(root, "tools", "install.R"))

# The script's first numeric argument as a count, or `default`.
count_arg <- function(default) {
  opts <- suppressWarnings(as.integer(commandArgs(trailingOnly = TRUE)))
  opts <- opts[!is.na(opts)]
  if (length(opts) >= 1L) opts[1] else default
}

# A helper source compiled into the global environment with R's default
# flags, whatever the user's Makevars say.
source_default_flags <- function(file) {
  Sys.setenv(R_MAKEVARS_USER = file.path(tempdir(), "no-makevars"))
  on.exit(Sys.unsetenv("R_MAKEVARS_USER"))
  Rcpp::sourceCpp(file, cacheDir = file.path(root, ".build", "bench-cache"))
}
