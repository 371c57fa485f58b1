# Sourced by tools/demo.R and bench/bench.R: installs what is missing and
# builds and installs tarvix from this checkout into .build/lib, then loads
# it. Expects `root`, the checkout's top folder.
lib <- file.path(root, ".build", "lib")
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
source(file.path(root, "tools", "deps.R"))
local({
  log <- file.path(root, ".build", "install.log")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(root)),
                    stdout = log, stderr = log)
  if (status != 0L) stop("R CMD INSTALL failed; see ", log)
})
library(tarvix, lib.loc = lib)
