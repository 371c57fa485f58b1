# Sourced by tools/demo.R and bench/bench.R: installs what is missing and
# builds and installs tarvix from this checkout into .build/lib, then loads
# it. Expects `root`, the checkout's top folder; with `engine_cap` set (0 to
# 3), the build is capped at that engine and goes to .build/lib-cap<N>.
if (!exists("engine_cap")) engine_cap <- NA_integer_
lib <- file.path(root, ".build", if (is.na(engine_cap)) "lib" else paste0("lib-cap", engine_cap))
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
source(file.path(root, "tools", "deps.R"))
local({
  log <- file.path(root, ".build", "install.log")
  env <- character()
  if (!is.na(engine_cap)) {
    makevars <- file.path(root, ".build", paste0("Makevars-cap", engine_cap))
    writeLines(sprintf("CPPFLAGS = -DTARVIX_MAX_PATH=%d", engine_cap), makevars)
    env <- paste0("R_MAKEVARS_USER=", shQuote(makevars))
  }
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--preclean", "--no-test-load", "-l", shQuote(lib), shQuote(root)),
                    stdout = log, stderr = log, env = env)
  if (status != 0L) stop("R CMD INSTALL failed; see ", log)
})
library(tarvix, lib.loc = lib)
