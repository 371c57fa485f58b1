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
  g <- row_groups(X)
  if (is.null(g)) 0L else nrow(X) - length(g$first)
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

# The condition for the failing pair f of Y, the matrix last computed on
# (data$X or that matrix times a power of two): which rows, why, and what to
# do, with the compiled routine's classes after this package's own. Rows are
# those of x.
pair_condition <- function(f, data, original, call, Y = data$X) {
  rows <- data$rows
  cols <- data$cols
  at <- function(r) if (is.null(data$index)) r else data$index[r]
  row_label <- function(r) label(r, rows, at(r))
  lab <- c(row_label(f$pair[1L]), row_label(f$pair[2L]))
  msg <- switch(f$kind,
    no_columns = "x has no columns, so no two of its rows can be told apart; ties = \"zero\" counts such pairs as ties",
    non_finite = sprintf(
      "row %s holds %s in column %s; the statistic needs finite values (%s); %s",
      row_label(f$row), value_name(f$value), label(f$column, cols),
      if (f$affected == 1L) "no other row holds NA, NaN or infinite values"
      else sprintf("%d rows in all hold NA, NaN or infinite values", f$affected),
      if (isTRUE(f$missing)) "na.action = na.omit drops the rows with NA or NaN"
      else "an infinite value has no direction: recode it, or drop its rows, for example with x[is.finite(rowSums(x)), ]"),
    duplicate = sprintf(
      "rows %s and %s are equal; the statistic is undefined for duplicate observations (%s); ties = \"zero\" counts equal rows as pairs without direction, or remove repeated rows with unique(x), where the analysis allows",
      lab[1L], lab[2L],
      if (f$affected == 1L) "no other row repeats an earlier one"
      else sprintf("%d rows in all repeat an earlier row", f$affected)),
    near_duplicate = sprintf(
      "rows %s and %s are distinct but too close to normalise: at most 2^%d times the data's largest column range apart",
      lab[1L], lab[2L], relative_threshold(Y)),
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
