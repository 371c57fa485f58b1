# The timing helpers of the benchmarks, which need no tarvix of the
# checkout installed: sourced by common.R, and by bench/ab.R, which loads
# builds of its own.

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

# The routine of the tarvix in library `lib`, loaded beside any other under
# the name `as` (the copy has no init routine of its own, so its routine is
# found by symbol): a function of X.
routine_in <- function(lib, as) {
  so <- file.path(lib, "tarvix", "libs", paste0("tarvix", .Platform$dynlib.ext))
  copy <- file.path(tempdir(), paste0(as, .Platform$dynlib.ext))
  file.copy(so, copy, overwrite = TRUE)
  sym <- getNativeSymbolInfo("_tarvix_tau_sph_cpp", dyn.load(copy))
  function(X) .Call(sym, X)
}
