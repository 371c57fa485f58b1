# ---- Robust principal components -------------------------------------------
#
# The axes are the eigenvectors of the spherical Kendall's tau matrix, in the
# order of its eigenvalues; the centre is the spatial median and each
# standard deviation the MAD of the scores along its axis, so that neither
# is set by outliers. The object is a prcomp one, so that R's methods for
# those apply.

tau_pca <- function(x, scale. = FALSE, ties = c("error", "zero"), na.action = na.fail,
                    retx = TRUE) {
  call <- sys.call()
  if (missing(x)) stop(simpleError("argument \"x\" is missing, with no default", call))
  ties <- if (missing(ties)) "error" else match_ties(ties, call)
  data <- drop_missing(tau_data(x, call), na.action, call)
  X <- data$X
  if (nrow(X) < 2L || ncol(X) < 1L) {
    stop(simpleError("tau_pca needs at least two rows and one column", call))
  }
  scale <- column_scales(X, scale., data$cols, call)
  if (!isFALSE(scale)) {
    X <- X / rep(scale, each = nrow(X))
    data$X <- X
  }
  K <- tau_of(data, ties, call)
  e <- eigen(K, symmetric = TRUE)
  centre <- spatial_median(X)
  scores <- (X - rep(centre, each = nrow(X))) %*% e$vectors
  cols <- data$cols
  pcs <- paste0("PC", seq_len(ncol(X)))
  dimnames(e$vectors) <- list(cols, pcs)
  rows <- data$rows
  if (is.null(rows) && !is.null(data$index)) rows <- as.character(data$index)
  dimnames(scores) <- list(rows, pcs)
  dimnames(K) <- list(cols, cols)
  if (!isFALSE(scale)) {
    centre <- centre * scale
    names(scale) <- cols
  }
  names(centre) <- cols
  out <- list(sdev = unname(apply(scores, 2L, stats::mad)), rotation = e$vectors,
              center = centre, scale = scale, x = if (retx) scores,
              eigenvalues = e$values, tau = K, n.obs = nrow(X), ties = ties)
  if (!is.null(data$omitted)) out$na.action <- data$omitted
  class(out) <- c("tau_pca", "prcomp")
  out
}

# FALSE, or the divisor of each column: its MAD for TRUE, or those given.
column_scales <- function(X, scale., cols, call) {
  if (isFALSE(scale.)) return(FALSE)
  p <- ncol(X)
  if (isTRUE(scale.)) {
    s <- apply(X, 2L, stats::mad, na.rm = FALSE)
    bad <- which(!(s > 0 & is.finite(s)))
    if (length(bad)) {
      stop(simpleError(sprintf(
        "column %s has a MAD of %s, so scale. = TRUE cannot scale it; give the scales as scale. = c(...), or drop the column",
        label(bad[1L], cols), format(s[bad[1L]])), call))
    }
    return(s)
  }
  if (is.numeric(scale.) && length(scale.) == p && all(is.finite(scale.) & scale. > 0)) {
    return(as.double(scale.))
  }
  stop(simpleError(sprintf(
    "scale. must be FALSE, TRUE or %d positive finite numbers, one a column", p), call))
}

# The spatial median: the point m that minimises sum_i ||x_i - m||, by the
# Weiszfeld iteration with Vardi and Zhang's (2000) step at a data point,
# from the coordinatewise median. Rows with a non-finite entry are not
# taken; the tolerance is relative to the data's spread.
spatial_median <- function(X, tol = 1e-10, maxit = 1000L) {
  X <- X[rowSums(!is.finite(X)) == 0L, , drop = FALSE]
  n <- nrow(X)
  y <- apply(X, 2L, stats::median)
  if (n < 2L) return(y)
  spread <- max(abs(X - rep(y, each = n)))
  if (!(spread > 0)) return(y)
  for (it in seq_len(maxit)) {
    D <- X - rep(y, each = n)
    r <- sqrt(rowSums(D * D))
    at <- r <= spread * 1e-14
    w <- 1 / r[!at]
    Dw <- D[!at, , drop = FALSE] * w
    step <- colSums(Dw) / sum(w)  # the Weiszfeld point, less y
    if (any(at)) {
      # at a data point of multiplicity eta, move only as far as the pull
      # of the others exceeds it
      pull <- sqrt(sum(colSums(Dw)^2))
      step <- step * max(0, 1 - sum(at) / pull)
    }
    y <- y + step
    if (sqrt(sum(step^2)) <= tol * spread) return(y)
  }
  warning("the spatial median did not converge in ", maxit, " steps", call. = FALSE)
  y
}

print.tau_pca <- function(x, ...) {
  cat(sprintf("Principal components by spherical Kendall's tau, %d rows%s\n", x$n.obs,
              if (identical(x$ties, "zero")) ", ties counted as zero" else ""))
  cat("Standard deviations: the MAD of the scores along each axis\n")
  NextMethod()
}
