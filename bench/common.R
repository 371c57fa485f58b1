# Sourced by the benchmark scripts once they have set `here` (this folder):
# sets `root`, installs and loads tarvix from the checkout (tools/install.R)
# and defines what they share.
root <- normalizePath(file.path(here, ".."))
source(file.path(root, "tools", "install.R"))

# The script's first argument as a count, or `default`.
count_arg <- function(default) {
  opts <- as.integer(commandArgs(trailingOnly = TRUE))
  if (length(opts) >= 1L && !is.na(opts[1])) opts[1] else default
}

# A helper source compiled into the global environment with R's default
# flags, whatever the user's Makevars say.
source_default_flags <- function(file) {
  Sys.setenv(R_MAKEVARS_USER = file.path(tempdir(), "no-makevars"))
  on.exit(Sys.unsetenv("R_MAKEVARS_USER"))
  Rcpp::sourceCpp(file, cacheDir = file.path(root, ".build", "bench-cache"))
}

# Microseconds per call of f(x), over `calls` calls in a row.
per_call_us <- function(f, x, calls) {
  t0 <- Sys.time()
  for (i in seq_len(calls)) f(x)
  as.numeric(Sys.time() - t0, units = "secs") / calls * 1e6
}

# The best per-call time of each case (a named list of list(f, x)) over
# `rounds` rounds, the cases interleaved within each round.
best_per_call_us <- function(cases, rounds, calls) {
  best <- setNames(rep(Inf, length(cases)), names(cases))
  for (r in seq_len(rounds)) {
    for (k in names(cases)) best[[k]] <- min(best[[k]], per_call_us(cases[[k]][[1]], cases[[k]][[2]], calls))
  }
  best
}

# The CPU's model name, family and model numbers, and the engine its
# feature flags give.
cpu <- function() {
  info <- if (file.exists("/proc/cpuinfo")) readLines("/proc/cpuinfo") else character()
  model <- sub(".*: ", "", grep("^model name", info, value = TRUE)[1])
  flags <- strsplit(sub(".*: ", "", grep("^flags", info, value = TRUE)[1]), " ")[[1]]
  engine <- if ("avx512f" %in% flags) "avx512" else if ("avx2" %in% flags) "avx2" else "portable"
  field <- function(name) {
    v <- sub(".*: ", "", grep(sprintf("^%s\\s*:", name), info, value = TRUE)[1])
    if (is.na(v)) NA_character_ else sprintf("%02Xh", as.integer(v))
  }
  list(model = model, engine = engine, family = field("cpu family"), cpu_model = field("model"))
}
