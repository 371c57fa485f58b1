# Sourced by tools/demo.R and bench/bench.R: installs what is missing and
# builds and installs tarvix from this checkout into .build/lib, then loads
# it. Expects `root`, the checkout's top folder. Leaves install_tarvix(cap)
# defined, which installs a build capped at engine `cap` (0 to 3) into
# .build/lib-cap<N> and returns that folder.
lib <- file.path(root, ".build", "lib")
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
source(file.path(root, "tools", "deps.R"))
install_tarvix <- function(cap = NA_integer_) {
  to <- file.path(root, ".build", if (is.na(cap)) "lib" else paste0("lib-cap", cap))
  dir.create(to, recursive = TRUE, showWarnings = FALSE)
  log <- file.path(root, ".build", "install.log")
  env <- character()
  if (!is.na(cap)) {
    makevars <- file.path(root, ".build", paste0("Makevars-cap", cap))
    writeLines(sprintf("CPPFLAGS = -DTARVIX_MAX_PATH=%d", cap), makevars)
    env <- paste0("R_MAKEVARS_USER=", shQuote(makevars))
  }
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--preclean", "--no-test-load", "-l", shQuote(to), shQuote(root)),
                    stdout = log, stderr = log, env = env)
  if (status != 0L) stop("R CMD INSTALL failed; see ", log)
  to
}
library(tarvix, lib.loc = install_tarvix())
