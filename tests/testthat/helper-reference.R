# Plain-R reference: pairs in order, each coordinate sum accumulated left to
# right. Only elementwise `-`, `*`, `/`, `+` and `sqrt` are used: each is one
# IEEE double operation per element, unlike sum() or %*%.
norm_failure <- paste(
  "Cannot normalize a vector with zero or non-finite norm.",
  "The spherical Kendall mechanism is undefined for duplicate observations."
)

not_compatible <- function(type) {
  sprintf("Not compatible with requested type: [type=%s; target=double].", type)
}

# The difference d of rows i and j of double X, its squared length s summed
# left to right, and whether the pair test accepts it.
ref_pair <- function(X, i, j) {
  d <- numeric(ncol(X))
  s <- 0
  for (k in seq_along(d)) {
    d[k] <- X[j, k] - X[i, k]
    s <- s + d[k] * d[k]
  }
  # NaN compares as NA in R: test it first
  list(d = d, s = s, ok = !is.na(s) && s > 2^-52 && s <= .Machine$double.xmax)
}

ref_tau <- function(X) {
  n <- nrow(X)
  p <- ncol(X)
  storage.mode(X) <- "double"
  K <- matrix(0, p, p)
  for (i in seq_len(max(n - 1L, 0L))) {
    for (j in (i + 1L):n) {
      pair <- ref_pair(X, i, j)
      if (!pair$ok) stop(norm_failure)
      u <- pair$d / sqrt(pair$s)
      # K[a, b] + u[a] * u[b] for every element; the upper triangle is
      # overwritten by the mirror below.
      K <- K + rep(u, p) * rep(u, each = p)
    }
  }
  if (p == 0L) return(K)
  cc <- 2 / (as.double(n) * as.double(n - 1L))
  for (a in seq_len(p)) {
    for (b in seq_len(a)) {
      K[a, b] <- K[a, b] * cc
      K[b, a] <- K[a, b]
    }
  }
  K
}

# The outcome of a call: its value, or the class and message of its error.
outcome <- function(expr) {
  tryCatch(expr, error = function(e) {
    list(error = class(e)[1L], message = conditionMessage(e))
  })
}

# Heavy-tailed data (Student t with 2 degrees of freedom) at a given scale.
heavy <- function(n, p, scale = 1) {
  matrix(stats::rt(n * p, df = 2) * scale, n, p)
}

# The straightforward pair loop (straightforward.cpp beside the tests),
# compiled with R's default flags; NULL where no compiler is at hand.
loop_reference <- local({
  compiled <- NULL
  function() {
    if (is.null(compiled)) {
      src <- testthat::test_path("straightforward.cpp")
      compiled <<- FALSE
      if (file.exists(src) && requireNamespace("Rcpp", quietly = TRUE)) {
        env <- new.env()
        cache <- file.path(tempdir(), "tarvix-loop")
        # R's default flags: no user Makevars for this compilation.
        old <- Sys.getenv("R_MAKEVARS_USER", unset = NA)
        Sys.setenv(R_MAKEVARS_USER = file.path(tempdir(), "no-makevars"))
        ok <- tryCatch({
          Rcpp::sourceCpp(src, env = env, cacheDir = cache, showOutput = FALSE)
          TRUE
        }, error = function(e) FALSE)
        if (is.na(old)) Sys.unsetenv("R_MAKEVARS_USER") else Sys.setenv(R_MAKEVARS_USER = old)
        if (ok) compiled <<- env$tau_loop
      }
    }
    if (isFALSE(compiled)) NULL else compiled
  }
})

# The first pair (i, j), in pair order, that the computation cannot
# normalise, by visiting every pair; NULL when there is none.
ref_first_failure <- function(X) {
  n <- nrow(X)
  storage.mode(X) <- "double"
  for (i in seq_len(max(n - 1L, 0L))) {
    for (j in (i + 1L):n) {
      if (!ref_pair(X, i, j)$ok) return(c(i, j))
    }
  }
  NULL
}

# The exponent of the largest power of two not above v > 0.
ref_exponent <- function(v) {
  e <- floor(log2(v))
  while (2^e > v) e <- e - 1
  while (2^(e + 1) <= v) e <- e + 1
  e
}

# What tau_sph computes on: X or, where the computation's first failing
# pair fails only by the data's unit (it overflows, or it is closer than
# 2^-26 but distinct), X times the power of two 2^j that puts the largest
# half-range of a column at 2^(509 - ceiling(log2(p)) / 2) or below (no
# squared distance can then overflow) and the largest entry below 2^1023,
# when that is exact. Then the pair tau_sph reports, or NULL. (Powers
# within the normal range only.)
ref_unit_outcome <- function(X) {
  storage.mode(X) <- "double"
  pair <- ref_first_failure(X)
  out <- list(data = X, pair = pair)
  if (is.null(pair) || any(!is.finite(X))) return(out)
  d <- X[pair[2], ] - X[pair[1], ]
  if (all(d == 0)) return(out)
  half <- max(apply(X, 2, function(v) max(v) * 0.5 - min(v) * 0.5))
  j <- min(floor((1019 - ceiling(log2(ncol(X)))) / 2) - ref_exponent(half),
           1022 - ref_exponent(max(abs(X))))
  # in two steps, since 2^j alone may overflow
  Y <- X * 2^(j %/% 2) * 2^(j - j %/% 2)
  if (any(Y * 2^-(j %/% 2) * 2^-(j - j %/% 2) != X)) return(out)
  list(data = Y, pair = ref_first_failure(Y))
}

# The statistic with ties counted as zero, from its definition: every pair
# of rows, the unit vector of their difference or, for equal rows, zero. Row
# by row, with accurate sums: a reference for values, not for bits.
ref_tau_zero <- function(X) {
  X <- unname(as.matrix(X))
  storage.mode(X) <- "double"
  n <- nrow(X)
  p <- ncol(X)
  K <- matrix(0, p, p)
  for (i in seq_len(n - 1L)) {
    D <- X[(i + 1L):n, , drop = FALSE] - rep(X[i, ], each = n - i)
    r <- sqrt(rowSums(D * D))
    U <- D[r > 0, , drop = FALSE] / r[r > 0]
    for (a in seq_len(p)) {
      for (b in seq_len(p)) K[a, b] <- K[a, b] + sum(U[, a] * U[, b])
    }
  }
  K / (n * (n - 1) / 2)
}
