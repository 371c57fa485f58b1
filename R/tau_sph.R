# The compiled routine's message when a pair of rows cannot be normalised.
norm_failure_message <- paste(
  "Cannot normalize a vector with zero or non-finite norm.",
  "The spherical Kendall mechanism is undefined for duplicate observations."
)

tau_sph <- function(x, na.action = na.fail) {
  call <- sys.call()
  if (missing(x)) stop(simpleError("argument \"x\" is missing, with no default", call))
  data <- tau_data(x, call)
  data <- drop_missing(data, na.action, call)
  X <- data$X
  announce(nrow(X), ncol(X))
  K <- compute(X, call)
  if (inherits(K, "condition")) {
    f <- first_failing_pair(X)
    scaled <- unit_rescaling(X, f)
    if (!is.null(scaled)) {
      K <- compute(scaled$Y, call)
      if (inherits(K, "condition")) f <- first_failing_pair(scaled$Y)
    }
    if (inherits(K, "condition")) {
      if (is.null(f)) stop(K)
      stop(pair_condition(f, data, K, call, scaled$magnitude))
    }
  }
  if (!is.null(data$cols)) dimnames(K) <- list(data$cols, data$cols)
  K
}

# tau_sph_cpp(X), or the condition of its normalisation failure; any other
# error is the routine's own and goes on, with the caller's call.
compute <- function(X, call) {
  tryCatch(tau_sph_cpp(X), error = function(e) {
    e$call <- call
    if (inherits(e, "Rcpp::exception") && identical(conditionMessage(e), norm_failure_message)) {
      return(e)
    }
    stop(e)
  })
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

# The rows that na.action keeps. na.fail, the default, keeps all, and a row
# with NA then fails in the computation with a message that names it.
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
       index = if (nrow(Y) < n) keep)
}

# ---- Data at any unit ------------------------------------------------------
#
# The statistic does not depend on the data's unit, but the computation
# rejects pairs at distance 2^-26 or less, and squared differences that
# overflow, in absolute terms. Where its first failing pair is distinct
# relative to the data's magnitude m (the largest power of two not above
# the largest absolute value), or overflows, the data are taken times 1 / m,
# which is exact, and a pair is a duplicate when it is at most 2^-26 m apart.

# 2^e for any e from -1074 to 1074, and x times it, exactly while the
# result is not subnormal.
times_pow2 <- function(x, e) {
  while (e > 1000) {
    x <- x * 2^1000
    e <- e - 1000
  }
  while (e < -1000) {
    x <- x * 2^-1000
    e <- e + 1000
  }
  x * 2^e
}

# The exponent of the largest power of two not above v (v > 0, finite).
exponent_of <- function(v) {
  e <- floor(log2(v))
  if (times_pow2(1, e) > v) e <- e - 1
  if (e < 1023 && times_pow2(1, e + 1) <= v) e <- e + 1
  e
}

# X rescaled to a magnitude of 1 with its magnitude's exponent, when the
# failing pair f is one that the rescaled data may pass; NULL otherwise.
unit_rescaling <- function(X, f) {
  if (is.null(f) || !f$kind %in% c("near_duplicate", "overflow")) return(NULL)
  top <- max(abs(X))
  if (!(top > 0) || !is.finite(top)) return(NULL)
  e <- exponent_of(top)
  if (e == 0) return(NULL)
  Y <- times_pow2(X, -e)
  # exact unless entries fall into the subnormal range
  if (!all(times_pow2(Y, e) == X)) return(NULL)
  if (f$kind == "near_duplicate" && pair_fails(pair_s(Y, f$pair[1L], f$pair[2L]))) return(NULL)
  list(Y = Y, magnitude = e)
}

# ---- Long calls ------------------------------------------------------------

# Seconds per pair of rows at each p, measured once per session.
pair_seconds <- new.env(parent = emptyenv())

# Below this many pairs times p^2, a call takes well under a second on any
# machine the package has met, and is not measured.
announce_floor <- 2e9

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

# Says once, before a call expected to take longer than `limit` seconds,
# how long and that it cannot be interrupted.
announce <- function(n, p, limit = 10) {
  # (without columns the computation fails at its first pair)
  if (p == 0L || n * (n - 1) / 2 * p^2 < announce_floor) return(invisible(FALSE))
  secs <- expected_seconds(n, p)
  if (secs <= limit) return(invisible(FALSE))
  message(sprintf(
    "tau_sph: %d rows of %d column%s take about %s here; the computation cannot be interrupted",
    n, p, if (p == 1) "" else "s", duration(secs)))
  invisible(TRUE)
}

duration <- function(secs) {
  if (secs < 90) return(sprintf("%.0f seconds", secs))
  if (secs < 5400) return(sprintf("%.0f minutes", secs / 60))
  sprintf("%.1f hours", secs / 3600)
}

# ---- Diagnosis of a failed computation -----------------------------------
#
# The computation stops at the first pair (i, j), i < j, in the order
# (1, 2), (1, 3), ..., (n - 1, n) whose squared distance
# s = ((0 + d_1^2) + d_2^2) + ..., d_k = X[j, k] - X[i, k], is NaN, infinite
# or at most 2^-52. The same pair is found here without visiting all pairs:
# only pairs that can fail are tried, with the same operations in the same
# order, so the verdict on each is the computation's own.

# Squared distances of the pairs (I[t], J[t]), in the computation's order.
pair_s <- function(X, I, J) {
  s <- numeric(length(I))
  for (k in seq_len(ncol(X))) {
    d <- X[J, k] - X[I, k]
    s <- s + d * d
  }
  s
}

pair_fails <- function(s) is.na(s) | !(s > 2^-52 & s <= .Machine$double.xmax)

# The first failing pair before `best` (a pair, or NULL) among the pairs
# (i, j) with i in `rows` (ascending) and j > i in partners(i); `best` if
# there is none. A row's pairs are tried together, in chunks that grow from
# a few pairs, so that an early failure is found early.
first_among <- function(X, rows, partners, best) {
  chunk <- 256
  q <- 1L
  nr <- length(rows)
  while (q <= nr) {
    Is <- list()
    Js <- list()
    m <- 0
    while (q <= nr && m < chunk) {
      i <- rows[q]
      q <- q + 1L
      if (!is.null(best) && i > best[1L]) {
        q <- nr + 1L
        break
      }
      j <- partners(i)
      j <- j[j > i]
      if (!is.null(best) && i == best[1L]) j <- j[j < best[2L]]
      if (length(j)) {
        Is[[length(Is) + 1L]] <- rep.int(i, length(j))
        Js[[length(Js) + 1L]] <- j
        m <- m + length(j)
      }
    }
    chunk <- min(chunk * 2, 2^18)
    if (m > 0) {
      I <- unlist(Is)
      J <- unlist(Js)
      hit <- which(pair_fails(pair_s(X, I, J)))
      # every pair of a smaller i was tried before: the first hit by (i, j)
      if (length(hit)) {
        t <- hit[order(I[hit], J[hit])[1L]]
        return(c(I[t], J[t]))
      }
    }
  }
  best
}

# Groups of rows that may lie within 2^-26 of each other in every column:
# rows are split where, sorted by a column within their group, neighbours
# differ by more than that. Two rows that close are never split apart.
near_groups <- function(X) {
  n <- nrow(X)
  g <- rep.int(1L, n)
  gap <- 2^-26 * (1 + 2^-40)
  for (k in seq_len(ncol(X))) {
    o <- order(g, X[, k], method = "radix")
    v <- X[o, k]
    gs <- g[o]
    cut <- c(TRUE, gs[-1L] != gs[-n] | !(v[-1L] - v[-n] <= gap))
    g[o] <- cumsum(cut)
    if (!anyDuplicated(g)) break
  }
  g
}

# The first failing pair of X (n >= 2), its kind and what else is cheap to
# know about the data; NULL when no pair fails.
first_failing_pair <- function(X) {
  n <- nrow(X)
  p <- ncol(X)
  if (n < 2L) return(NULL)
  if (p == 0L) return(list(pair = c(1L, 2L), kind = "no_columns", column = integer()))
  bad <- which(rowSums(!is.finite(X)) > 0L)
  # Any pair with a non-finite entry fails; the first such is (1, b).
  best <- if (length(bad)) c(1L, if (bad[1L] == 1L) 2L else bad[1L]) else NULL
  finite <- if (length(bad)) setdiff(seq_len(n), bad) else seq_len(n)
  if (length(bad)) {
    # Only pairs (1, j), j < b, come first.
    if (bad[1L] > 2L) best <- first_among(X, 1L, function(i) 2:(bad[1L] - 1L), best)
  } else {
    g <- near_groups(X)
    dup <- g[duplicated(g)]
    rows <- which(g %in% dup)
    members <- split(rows, g[rows])
    best <- first_among(X, rows, function(i) members[[as.character(g[i])]], best)
    # Overflow needs |x_j - x_i| > sqrt(max), so |x_i| + |x_j| > sqrt(max):
    # only rows whose norms add up to that are tried. Norms are taken at
    # 2^-600 scale, where no square overflows.
    r <- sqrt(rowSums((X * 2^-600)^2))
    reach <- sqrt(.Machine$double.xmax) * 2^-600 * (1 - 2^-30)
    o <- order(r)
    rs <- r[o]
    rows <- which(r + rs[n] > reach)
    if (length(rows)) {
      best <- first_among(X, rows, function(i) {
        o[seq.int(findInterval(reach - r[i], rs) + 1L, length.out = n - findInterval(reach - r[i], rs))]
      }, best)
    }
  }
  if (is.null(best)) return(NULL)
  i <- best[1L]
  j <- best[2L]
  d <- X[j, ] - X[i, ]
  out <- list(pair = best, column = integer())
  if (length(bad) && (i %in% bad || j %in% bad)) {
    r <- if (i %in% bad) i else j
    k <- unname(which(!is.finite(X[r, ]))[1L])
    out$kind <- "non_finite"
    out$row <- r
    out$column <- k
    out$value <- X[r, k]
    out$affected <- length(bad)
    out$missing <- any(is.na(X[bad, ]))
  } else if (all(d == 0)) {
    out$kind <- "duplicate"
    out$affected <- repeated_rows(X[finite, , drop = FALSE])
  } else if (pair_s(X, i, j) <= 2^-52) {
    out$kind <- "near_duplicate"
  } else {
    out$kind <- "overflow"
    k <- unname(which(!is.finite(d * d)))
    if (length(k)) out$column <- k[1L]
  }
  out
}

# The number of rows equal to an earlier row (-0 and 0 count as equal).
repeated_rows <- function(X) {
  Y <- X + 0
  o <- do.call(order, c(unname(as.data.frame(Y)), list(method = "radix")))
  Y <- Y[o, , drop = FALSE]
  n <- nrow(Y)
  sum(rowSums(Y[-1L, , drop = FALSE] != Y[-n, , drop = FALSE]) == 0)
}

# A row or column by its name, quoted, or by its number where it has none
# (or an empty one).
label <- function(idx, names, number = idx) {
  nm <- if (is.null(names)) NA else names[idx]
  if (is.na(nm) || nm == "") as.character(number) else sprintf("\"%s\"", nm)
}

value_name <- function(v) {
  if (is.nan(v)) "NaN" else if (is.na(v)) "NA" else if (v > 0) "Inf" else "-Inf"
}

# The condition for the failing pair f of data$X (or of that matrix times
# 2^-magnitude): which rows, why, and what to do, with the compiled
# routine's classes after this package's own. Rows are those of x.
pair_condition <- function(f, data, original, call, magnitude = NULL) {
  rows <- data$rows
  cols <- data$cols
  at <- function(r) if (is.null(data$index)) r else data$index[r]
  row_label <- function(r) label(r, rows, at(r))
  lab <- c(row_label(f$pair[1L]), row_label(f$pair[2L]))
  msg <- switch(f$kind,
    no_columns = "x has no columns, so no two of its rows can be told apart",
    non_finite = sprintf(
      "row %s holds %s in column %s; the statistic needs finite values (%s)%s",
      row_label(f$row), value_name(f$value), label(f$column, cols),
      if (f$affected == 1L) "no other row holds NA, NaN or infinite values"
      else sprintf("%d rows in all hold NA, NaN or infinite values", f$affected),
      if (isTRUE(f$missing)) "; na.action = na.omit drops the rows with NA or NaN" else ""),
    duplicate = sprintf(
      "rows %s and %s are equal; the statistic is undefined for duplicate observations (%s); remove repeated rows first, for example with unique(x), where the analysis allows",
      lab[1L], lab[2L],
      if (f$affected == 1L) "no other row repeats an earlier one"
      else sprintf("%d rows in all repeat an earlier row", f$affected)),
    near_duplicate = sprintf(
      "rows %s and %s are at most 2^-26%s apart; the statistic is undefined for duplicate observations, and their difference is too short to normalise",
      lab[1L], lab[2L],
      if (is.null(magnitude)) "" else sprintf(" times the data's magnitude 2^%d", magnitude)),
    overflow = sprintf(
      "the difference of rows %s and %s overflows%s; rescale the data",
      lab[1L], lab[2L],
      if (!length(f$column)) " (its squared length exceeds the largest double)"
      else paste(" in column", label(f$column, cols)))
  )
  structure(
    class = c("tarvix_pair_error", class(original)),
    list(message = msg, call = call, cppstack = NULL, rows = at(f$pair), kind = f$kind,
         column = f$column)
  )
}
