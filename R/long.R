# ---- Long calls ------------------------------------------------------------
#
# The compiled routine cannot be interrupted. A call expected to take longer
# than `long_calls$seconds` runs it in a child process instead, a fork (the
# data shared copy-on-write) or, on Windows, a background R session, and
# waits for it in a loop that an interrupt ends; the child is then killed.

# Seconds per pair of rows at each p, measured once per session.
pair_seconds <- new.env(parent = emptyenv())

# Below this many pairs times p^2, a call takes well under a second on any
# machine the package has met, and is not measured.
announce_floor <- 2e9

# The threshold, the process the package was loaded in (a fork of it is a
# worker of its own, whose master may kill it at any time) and the number of
# children started, which the tests read.
long_calls <- new.env(parent = emptyenv())
long_calls$seconds <- 10
long_calls$children <- 0L

# The expected time of the computation on n rows of p columns: a timed
# computation on a few hundred distinct rows, scaled by the number of pairs.
expected_seconds <- function(n, p) {
  key <- as.character(p)
  rate <- pair_seconds[[key]]
  if (is.null(rate)) {
    m <- as.integer(min(1000, max(24, 3000 / max(p, 1))))
    # distinct rows without touching the session's random numbers
    Z <- matrix((seq_len(m * p) * 0.6180339887498949) %% 1, m, p)
    Z[, 1] <- Z[, 1] + seq_len(m)
    best <- Inf
    for (k in 1:3) {
      t0 <- Sys.time()
      tau_sph_cpp(Z)
      best <- min(best, as.double(Sys.time() - t0, units = "secs"))
    }
    rate <- best / (m * (m - 1) / 2)
    pair_seconds[[key]] <- rate
  }
  rate * n * (n - 1) / 2
}

# The expected seconds of a long call on X, or NULL for a short one.
long_call <- function(n, p) {
  # (without columns the computation fails at its first pair)
  if (p == 0L || n * (n - 1) / 2 * p^2 < announce_floor) return(NULL)
  secs <- expected_seconds(n, p)
  if (secs <= long_calls$seconds) NULL else secs
}

# How a long call runs: "fork", "session", or NULL for this process.
child_method <- function() {
  if (isFALSE(getOption("tarvix.child", TRUE))) return(NULL)
  if (.Platform$OS.type == "windows") {
    return(if (requireNamespace("callr", quietly = TRUE)) "session")
  }
  # In a forked worker (parallel::mclapply and the like) a child of ours
  # would outlive the worker if its master killed it.
  if (!identical(Sys.getpid(), long_calls$pid)) return(NULL)
  "fork"
}

# tau_sph_cpp(X), in a child process where the call is long.
routine <- function(X) {
  secs <- long_call(nrow(X), ncol(X))
  how <- if (!is.null(secs)) child_method()
  if (is.null(how)) tau_sph_cpp(X) else in_child(X, secs, how)
}

# Says once, before a long call, how long it is expected to take and
# whether an interrupt stops it.
announce <- function(n, p) {
  secs <- long_call(n, p)
  if (is.null(secs)) return(invisible(FALSE))
  message(sprintf(
    "tau_sph: %d rows of %d column%s take about %s here; %s", n, p, if (p == 1) "" else "s",
    duration(secs), if (is.null(child_method())) "the computation cannot be interrupted"
                    else "an interrupt (Ctrl-C, Esc) stops it"))
  invisible(TRUE)
}

duration <- function(secs) {
  if (secs < 90) return(sprintf("%.0f seconds", secs))
  if (secs < 5400) return(sprintf("%.0f minutes", secs / 60))
  sprintf("%.1f hours", secs / 3600)
}

# f(X) in a child process started `how`, waited for in a loop that an
# interrupt, like any error here, ends by killing the child. The child's
# error is signalled here as it was raised there; a child that ends without
# a result is an error of class "tarvix_child_error". In an interactive
# session a status line shows the time elapsed and the estimate of the
# time left.
in_child <- function(X, secs, how, f = tau_sph_cpp) {
  child <- if (how == "fork") fork_child(X, f) else session_child(X, f)
  long_calls$children <- long_calls$children + 1L
  show <- interactive()
  start <- Sys.time()
  shown <- ""
  on.exit({
    child$kill()
    if (nzchar(shown)) message("\r", strrep(" ", nchar(shown)), "\r", appendLF = FALSE)
  })
  repeat {
    out <- child$poll(0.25)
    if (!is.null(out)) break
    if (show) {
      line <- status_line(as.double(Sys.time() - start, units = "secs"), secs)
      message("\r", format(line, width = nchar(shown)), appendLF = FALSE)
      shown <- line
    }
  }
  if (!is.null(out$error)) stop(out$error)
  if (is.null(out$value)) {
    stop(structure(class = c("tarvix_child_error", "error", "condition"), list(
      message = paste("the child process that computed the statistic ended without a result",
                      "(it crashed or was killed); options(tarvix.child = FALSE) computes in this process"),
      call = NULL)))
  }
  out$value
}

status_line <- function(elapsed, secs) {
  left <- if (elapsed < secs) sprintf("about %s left (estimated)", clock(secs - elapsed))
          else "longer than estimated"
  sprintf("tau_sph: %s elapsed, %s", clock(elapsed), left)
}

clock <- function(secs) {
  secs <- round(secs)
  if (secs < 60) return(sprintf("%d s", secs))
  if (secs < 3600) return(sprintf("%d:%02d min", secs %/% 60, secs %% 60))
  sprintf("%d:%02d h", secs %/% 3600, (secs %% 3600) %/% 60)
}

# What the child runs: f(X)'s value, or its error.
child_job <- function(X, f) tryCatch(list(value = f(X)), error = function(e) list(error = e))

# A child as two functions: poll(wait), NULL while it runs and then what
# child_job() returned (an empty list if it returned nothing), and kill().
# (parallel exports mcparallel() and mccollect() on Unix-alikes only, so
# they are not imported.)
fork_child <- function(X, f) {
  job <- parallel::mcparallel(child_job(X, f), mc.set.seed = FALSE, silent = TRUE)
  done <- FALSE
  list(
    poll = function(wait) {
      out <- suppressWarnings(parallel::mccollect(job, wait = FALSE, timeout = wait))
      if (is.null(out)) return(NULL)
      done <<- TRUE
      if (is.list(out[[1L]])) out[[1L]] else list()
    },
    kill = function() {
      if (done) return(invisible())
      tools::pskill(job$pid, tools::SIGKILL)
      # collected, so that no process is left behind
      suppressWarnings(parallel::mccollect(job, wait = TRUE))
      done <<- TRUE
    }
  )
}

# The same in a background R session, which receives X through a file.
session_child <- function(X, f) {
  # the library this package came from first, where .libPaths() lacks it
  lib <- unique(c(dirname(system.file(package = "tarvix")), .libPaths()))
  proc <- callr::r_bg(child_job, args = list(X = X, f = f), libpath = lib, package = "tarvix",
                      supervise = FALSE)
  list(
    poll = function(wait) {
      proc$wait(wait * 1000)
      if (proc$is_alive()) return(NULL)
      out <- tryCatch(proc$get_result(), error = function(e) NULL)
      if (is.list(out)) out else list()
    },
    kill = function() proc$kill()
  )
}
