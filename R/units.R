# ---- Data at any unit ------------------------------------------------------
#
# The statistic does not depend on the data's unit, but the computation
# rejects pairs at distance 2^-26 or less, and squared differences that
# overflow, in absolute terms. Where its first failing pair is one of those,
# the data are taken times the power of two that brings them to the largest
# scale at which no squared difference can overflow. That scale depends only
# on the data up to a power of two, so x and x * 2^k compute on the same
# matrix: the same bits, or the same error.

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

# The exponent j for which X * 2^j is at the largest scale where no pair's
# squared distance can overflow, or NULL where X has no two distinct rows or
# a non-finite value. With every column's range below 2^(r + 2) (r the
# exponent of the largest half-range), a pair's squared distance is below
# p 2^(2 (r + j) + 4), kept under 2^1023; and the entries stay finite.
# Halves and their exponents scale exactly with the data, so j is that of
# X * 2^k less k.
canonical_exponent <- function(X) {
  if (!length(X) || !all(is.finite(range(X)))) return(NULL)
  half <- largest_half_range(X)
  if (!(half > 0)) return(NULL)
  r <- exponent_of(half)
  by_range <- floor((1019 - ceiling(log2(ncol(X)))) / 2) - r
  by_size <- 1022 - exponent_of(max(abs(X)))
  min(by_range, by_size)
}

# X at its canonical scale, when the failing pair f is one that the unit
# alone may cause and the rescaling is exact; NULL otherwise. (Scaling up
# is always exact; scaling down is not where entries would become
# subnormal.)
unit_rescaling <- function(X, f) {
  if (is.null(f) || !f$kind %in% c("near_duplicate", "overflow")) return(NULL)
  j <- canonical_exponent(X)
  if (is.null(j) || j == 0) return(NULL)
  Y <- times_pow2(X, j)
  if (j < 0 && !all(times_pow2(Y, -j) == X)) return(NULL)
  Y
}

# How far apart, relative to the largest range of a column of Y, rows at
# the routine's threshold 2^-26 are: the exponent of that ratio's bound.
relative_threshold <- function(Y) -(27 + exponent_of(largest_half_range(Y)))

# Half the largest range of a column, from halves, which cannot overflow.
largest_half_range <- function(X) max(apply(X, 2L, function(v) max(v) * 0.5 - min(v) * 0.5))
