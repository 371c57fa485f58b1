.onLoad <- function(libname, pkgname) {
  long_calls$pid <- Sys.getpid()
}
