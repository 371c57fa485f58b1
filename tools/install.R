# Sourced by tools/demo.R and the benchmark scripts: installs what is
# missing, then builds and installs tarvix from this checkout into
# .build/lib, unless the build there was made from the same sources, and
# loads it. Expects `root`, the checkout's top folder. Leaves
# install_tarvix(cap) defined, which does the same for a build capped at
# engine `cap` (0 to 3) in .build/lib-cap<N> and returns that folder.
# Builds run on a copy of the sources, so that src/ gets no objects.
lib <- file.path(root, ".build", "lib")
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
needed <- "Rcpp"
source(file.path(root, "tools", "deps.R"))

# The files an install reads, relative to root.
package_files <- function() {
  files <- c("DESCRIPTION", "NAMESPACE", "NEWS.md",
             unlist(lapply(c("R", "src", "man", "inst"), function(d) {
               file.path(d, list.files(file.path(root, d), recursive = TRUE, all.files = TRUE))
             })))
  files[!grepl("\\.(o|so|dll)$", files)]
}

install_tarvix <- function(cap = NA_integer_) {
  name <- if (is.na(cap)) "lib" else paste0("lib-cap", cap)
  to <- file.path(root, ".build", name)
  dir.create(to, recursive = TRUE, showWarnings = FALSE)
  files <- package_files()
  sums <- unname(tools::md5sum(file.path(root, files)))
  hash <- paste(R.version.string, cap, paste(files, sums, collapse = "\n"), sep = "\n")
  manifest <- tempfile()
  writeLines(hash, manifest)
  hash <- unname(tools::md5sum(manifest))
  unlink(manifest)
  stamp <- file.path(to, "tarvix.source-md5")
  if (file.exists(stamp) && identical(readLines(stamp), hash) &&
      file.exists(file.path(to, "tarvix", "DESCRIPTION"))) {
    return(to)
  }
  message("building tarvix", if (!is.na(cap)) sprintf(" (capped at engine %d)", cap),
          ", about a minute the first time")
  stage <- file.path(tempfile("tarvix-build"), "tarvix")
  for (d in unique(dirname(files))) dir.create(file.path(stage, d), recursive = TRUE, showWarnings = FALSE)
  file.copy(file.path(root, files), file.path(stage, files))
  on.exit(unlink(dirname(stage), recursive = TRUE))
  log <- file.path(root, ".build", paste0("install-", name, ".log"))
  env <- character()
  if (!is.na(cap)) {
    makevars <- file.path(root, ".build", paste0("Makevars-cap", cap))
    writeLines(sprintf("CPPFLAGS = -DTARVIX_MAX_PATH=%d", cap), makevars)
    env <- paste0("R_MAKEVARS_USER=", shQuote(makevars))
  }
  unlink(stamp)
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(to), shQuote(stage)),
                    stdout = log, stderr = log, env = env)
  if (status != 0L) {
    cat(tail(readLines(log), 30), sep = "\n")
    stop("R CMD INSTALL failed; the whole log is in ", log)
  }
  writeLines(hash, stamp)
  to
}
library(tarvix, lib.loc = install_tarvix())
