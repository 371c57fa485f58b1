# The compiled routine's message when a pair of rows cannot be normalised.
norm_failure_message <- paste(
  "Cannot normalize a vector with zero or non-finite norm.",
  "The spherical Kendall mechanism is undefined for duplicate observations."
)

tau_sph <- function(x, na.action = na.fail, ties = c("error", "zero")) {
  call <- sys.call()
  # A plain double matrix with the default arguments goes to the routine as
  # it is, and the rest runs only where the routine fails: a short call
  # then costs little more than the routine.
  if (is.matrix(x) && is.double(x) && !is.object(x) && missing(na.action) && missing(ties)) {
    d <- dim(x)
    if (0.5 * d[1L] * (d[1L] - 1) * d[2L]^2 < announce_floor) {
      K <- withCallingHandlers(tau_sph_cpp(x), error = function(e) {
        return_from(parent.env(environment()), tau_sph_data(x, na.fail, "error", call, e))
      })
      cols <- dimnames(x)[[2L]]
      if (!is.null(cols)) dimnames(K) <- list(cols, cols)
      return(K)
    }
  }
  if (missing(x)) stop(simpleError("argument \"x\" is missing, with no default", call))
  tau_sph_data(x, na.action, if (missing(ties)) "error" else match_ties(ties, call), call)
}

# tau_sph() for any x, or for a plain double matrix on which the routine
# failed with condition `failed`.
tau_sph_data <- function(x, na.action, ties, call, failed = NULL) {
  data <- drop_missing(tau_data(x, call), na.action, call)
  K <- if (is.null(failed)) tau_of(data, ties, call)
       else on_failure(failed, function(e) recover_tau(e, data, ties, call), call)
  cols <- data$cols
  if (!is.null(cols)) dimnames(K) <- list(cols, cols)
  K
}

# Makes the function whose frame is `frame` return `value`, as callCC()
# does: a promise to return(value), evaluated in that frame.
return_from <- function(frame, value) {
  do.call(delayedAssign, list(".exit", call("return", value), frame, frame))
  get(".exit", envir = frame, inherits = FALSE)
}

# The computation for data as tau_data() makes them, without names.
tau_of <- function(data, ties, call) {
  X <- data$X
  announce(nrow(X), ncol(X))
  attempt(X, function(e) recover_tau(e, data, ties, call), call)
}

match_ties <- function(ties, call) {
  if (is.character(ties) && length(ties) == 1L && ties %in% c("error", "zero")) return(ties)
  stop(simpleError("ties must be \"error\" or \"zero\"", call))
}

# tau_sph_cpp(X) (in a child process where the call is long), or where it
# fails to normalise a pair, what `recover` makes of its condition. Any
# other error goes on with the caller's call.
attempt <- function(X, recover, call) {
  callCC(function(done) {
    withCallingHandlers(routine(X), error = function(e) done(on_failure(e, recover, call)))
  })
}

# tau_sph_cpp(X), or the condition of its normalisation failure.
compute <- function(X, call) attempt(X, identity, call)

# What `recover` makes of the routine's condition e where a pair failed to
# normalise; any other error goes on, with the caller's call.
on_failure <- function(e, recover, call) {
  e$call <- call
  if (!is_norm_failure(e)) stop(e)
  recover(e)
}

is_norm_failure <- function(e) {
  inherits(e, "Rcpp::exception") && identical(conditionMessage(e), norm_failure_message)
}

# The result where the routine failed on data$X: the statistic with zero
# ties, or on exactly rescaled data; otherwise the error that names the
# first failing pair. Never returns a condition.
recover_tau <- function(e, data, ties, call) {
  if (ties == "zero") {
    groups <- row_groups(data$X)
    if (!is.null(groups)) return(tau_zero_ties(data, groups, call))
  }
  exact_tau(data, call, e)$K
}

# The statistic on data$X as the routine computes it, on X itself or, where
# only the unit stands in the way, on X times a power of two: list(K, Y),
# Y the matrix it was computed on. An error names the first failing pair.
exact_tau <- function(data, call, failed = compute(data$X, call)) {
  X <- data$X
  if (!inherits(failed, "condition")) return(list(K = failed, Y = X))
  f <- first_failing_pair(X)
  Y <- unit_rescaling(X, f)
  if (is.null(Y)) {
    Y <- X
  } else {
    K <- compute(Y, call)
    if (!inherits(K, "condition")) return(list(K = K, Y = Y))
    failed <- K
    f <- first_failing_pair(Y)
  }
  if (is.null(f)) stop(failed)
  stop(pair_condition(f, data, failed, call, Y))
}

# x as a double matrix, with the labels that messages and the result use:
# row names (NULL for automatic ones), column names, and the row numbers of
# x that the matrix's rows came from (NULL while they are all of them).
tau_data <- function(x, call) {
  if (is.data.frame(x)) {
    ok <- vapply(x, function(col) {
      (is.numeric(col) || is.logical(col)) && is.null(dim(col))
    }, logical(1))
    if (!all(ok)) {
      bad <- names(x)[!ok][1L]
      stop(simpleError(sprintf("column \"%s\" of x is %s, not numeric, integer or logical",
                               bad, describe(x[[bad]])), call))
    }
    X <- matrix(as.double(unlist(lapply(x, as.double), use.names = FALSE)),
                nrow = nrow(x), ncol = length(x))
    rows <- if (.row_names_info(x) > 0L) row.names(x) else NULL
    return(list(X = X, rows = rows, cols = names(x), index = NULL))
  }
  # Other two-dimensional objects (a sparse or dense matrix of package
  # Matrix, ...) as the numeric matrix that as.matrix() makes of them.
  if (!is.matrix(x) && is.object(x) && length(dim(x)) == 2L) {
    m <- tryCatch(as.matrix(x), error = function(e) NULL)
    if (is.matrix(m) && (is.numeric(m) || is.logical(m)) && identical(dim(m), as.integer(dim(x)))) {
      x <- m
    } else {
      stop(simpleError(sprintf(
        "x must be a numeric matrix or a data frame of numeric, integer or logical columns, not %s; as.matrix(x) does not give one",
        describe(x)), call))
    }
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    stop(simpleError(sprintf(
      "x must be a numeric matrix or a data frame of numeric, integer or logical columns, not %s",
      describe(x)), call))
  }
  X <- x
  # A matrix of some class (a table, a time series, ...) as a plain one, so
  # that nothing below dispatches on its class; a plain double matrix is
  # passed as it is, without a copy.
  if (is.object(X)) X <- matrix(as.double(X), nrow(X), ncol(X))
  if (!is.double(X)) storage.mode(X) <- "double"
  list(X = X, rows = rownames(x), cols = colnames(x), index = NULL)
}

describe <- function(v) {
  if (is.null(v)) return("NULL")
  if (is.factor(v)) return("a factor")
  if (is.object(v)) return(sprintf("of class \"%s\"", class(v)[1L]))
  if (is.function(v)) return("a function")
  if (is.list(v)) return("a list")
  if (is.atomic(v)) {
    type <- typeof(v)
    article <- if (type == "integer") "an" else "a"
    if (is.matrix(v)) return(sprintf("%s %s matrix", article, type))
    if (is.array(v)) return(sprintf("a %d-dimensional %s array", length(dim(v)), type))
    return(sprintf("%s %s vector", article, type))
  }
  sprintf("of type %s", typeof(v))
}

# The rows that na.action keeps. Under na.fail, the default, no row is
# dropped, and a row with NA then fails in the computation with a message
# that names it.
drop_missing <- function(data, na.action, call) {
  if (is.character(na.action) && length(na.action) == 1L) {
    na.action <- get0(na.action, envir = parent.frame(2L), mode = "function")
  }
  if (!is.function(na.action)) {
    stop(simpleError("na.action must be a function, such as na.omit, or the name of one", call))
  }
  if (identical(na.action, stats::na.fail)) return(data)
  X <- data$X
  n <- nrow(X)
  Y <- tryCatch(na.action(X), error = function(e) stop(simpleError(conditionMessage(e), call)))
  if (!is.matrix(Y) || !(is.numeric(Y) || is.logical(Y)) || ncol(Y) != ncol(X) || nrow(Y) > n) {
    stop(simpleError("na.action must return the rows of x to keep, as na.omit does", call))
  }
  omitted <- attr(Y, "na.action")
  keep <- if (length(omitted)) seq_len(n)[-as.integer(omitted)] else seq_len(n)
  if (length(keep) != nrow(Y)) keep <- seq_len(nrow(Y))
  Y <- matrix(as.double(Y), nrow(Y), ncol(Y))
  list(X = Y, rows = if (!is.null(data$rows)) data$rows[keep], cols = data$cols,
       index = if (nrow(Y) < n) keep, omitted = omitted)
}
