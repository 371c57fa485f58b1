# ---- Ties counted as pairs without direction -------------------------------
#
# With ties = "zero", a pair of equal rows contributes the spatial sign of
# the zero vector, 0, and still counts among the n (n - 1) / 2 pairs. With
# the distinct rows v_1, ..., v_m, each repeated w_a times,
#
#   K = 2 / (n (n - 1)) sum_{a < b} w_a w_b u_ab u_ab',
#
# so the rows are grouped by their multiplicity into classes A_1, ..., A_q
# of weights W_1 < ... < W_q, and the sum is
#
#   sum_k W_k^2 S(A_k) + sum_{k < l} W_k W_l C(A_k, A_l),
#
# S(A) the routine's unscaled sum over the pairs within A, and C(A, B) the
# sum over the pairs across A and B: S(A u B) - S(A) - S(B) by the routine,
# or summed directly where one of the two is small. Data with few repeated
# values, and data of few distinct rows repeated often, have few classes.

# Groups of equal rows (-0 equal to 0; a row with a non-finite entry equal to
# none): the first row of each group, in order, and its multiplicity. NULL
# where no two rows are equal.
row_groups <- function(X) {
  n <- nrow(X)
  p <- ncol(X)
  if (n < 2L) return(NULL)
  if (p == 0L) return(list(first = 1L, weight = n))
  Y <- X + 0
  o <- do.call(order, c(lapply(seq_len(p), function(k) Y[, k]), list(method = "radix")))
  Y <- Y[o, , drop = FALSE]
  finite <- rowSums(!is.finite(Y)) == 0L
  same <- rowSums(Y[-1L, , drop = FALSE] != Y[-n, , drop = FALSE]) == 0 & finite[-1L] & finite[-n]
  same[is.na(same)] <- FALSE
  if (!any(same)) return(NULL)
  g <- integer(n)
  g[o] <- cumsum(c(TRUE, !same))
  first <- which(!duplicated(g))
  list(first = first, weight = tabulate(g)[g[first]])
}

# K with zero ties for data$X, whose rows fall into `groups`. The distinct
# rows go through the computation (and its errors, which name rows of x)
# first; the class sums are then taken on the matrix it accepted.
tau_zero_ties <- function(data, groups, call) {
  X <- data$X
  n <- nrow(X)
  p <- ncol(X)
  first <- groups$first
  m <- length(first)
  if (m < 2L) return(matrix(0, p, p))
  index <- if (is.null(data$index)) first else data$index[first]
  distinct <- list(X = X[first, , drop = FALSE], rows = data$rows[first], cols = data$cols,
                   index = index)
  res <- exact_tau(distinct, call)
  Y <- res$Y
  classes <- split(seq_len(m), groups$weight)
  W <- as.numeric(names(classes))
  S <- lapply(classes, function(A) {
    if (length(A) == m) res$K * (m * (m - 1) / 2) else within_sum(Y, A, call)
  })
  total <- matrix(0, p, p)
  q <- length(classes)
  for (k in seq_len(q)) {
    total <- total + W[k]^2 * S[[k]]
    for (l in seq_len(q)[-seq_len(k)]) {
      total <- total + W[k] * W[l] * across_sum(Y, classes[[k]], classes[[l]], S[[k]], S[[l]], call)
    }
  }
  total * (2 / (as.double(n) * (n - 1)))
}

# S(A): the sum over the pairs of rows A of Y of u u', by the routine.
within_sum <- function(Y, A, call) {
  a <- length(A)
  if (a < 2L) return(matrix(0, ncol(Y), ncol(Y)))
  K <- compute(Y[A, , drop = FALSE], call)
  # (the routine accepted every pair of Y already, each pair on its own)
  if (inherits(K, "condition")) stop(K)
  K * (a * (a - 1) / 2)
}

# Below this many rows on one side, a cross sum is taken directly: the
# difference of the routine's sums loses accuracy in proportion to the
# larger side over the smaller.
direct_side <- 32L

# C(A, B): the sum over the pairs (a in A, b in B) of rows of Y of u u'.
across_sum <- function(Y, A, B, SA, SB, call) {
  if (min(length(A), length(B)) > direct_side) {
    return(within_sum(Y, sort(c(A, B)), call) - SA - SB)
  }
  if (length(A) > length(B)) {
    t <- A
    A <- B
    B <- t
  }
  out <- matrix(0, ncol(Y), ncol(Y))
  Z <- Y[B, , drop = FALSE]
  for (a in A) {
    D <- Z - rep(Y[a, ], each = nrow(Z))
    out <- out + crossprod(D / sqrt(rowSums(D * D)))
  }
  out
}
