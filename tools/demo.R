# The package's main job on seeded data: installs what is missing (Rcpp),
# builds and installs tarvix from this checkout into .build/lib (a later run
# with the same sources reuses that build), prints the spherical Kendall's
# tau matrix of a heavy-tailed sample next to its eigen-decomposition and
# its robust principal components, and draws the data with the principal
# axes of the sample covariance and of tau.
# Run from anywhere: Rscript tools/demo.R
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
root <- normalizePath(file.path(here, ".."))
source(file.path(root, "tools", "install.R"))

# 380 draws of a bivariate t with 3 degrees of freedom and correlated
# scatter, and 20 gross outliers off that direction; continuous draws have
# no duplicate rows.
set.seed(1)
n <- 400
shape <- matrix(c(4, 1.8, 1.8, 1), 2)
Z <- matrix(rnorm(2 * 380), 380) %*% chol(shape)
X <- rbind(Z / sqrt(rchisq(380, df = 3) / 3),
           cbind(rnorm(20, 6, 0.5), rnorm(20, -9, 0.5)))
colnames(X) <- c("x", "y")

K <- tau_sph(X)
e <- eigen(K, symmetric = TRUE)
cat("Spherical Kendall's tau matrix of", n, "rows:\n")
print(K, digits = 10)
cat("\nEigenvalues:\n")
print(e$values, digits = 10)
cat("Eigenvectors (columns):\n")
print(e$vectors, digits = 10)
cat("\nTrace:", format(sum(diag(K)), digits = 17), "\n")
cat("\nRobust principal components (tau_pca):\n")
print(summary(tau_pca(X)))

png_file <- file.path(root, ".build", "demo-axes.png")
grDevices::png(png_file, width = 640, height = 480)
lim <- stats::quantile(abs(X), 0.98)
graphics::plot(X, pch = 20, col = grDevices::adjustcolor("grey30", 0.5),
               asp = 1,
               main = "Principal axes: sample covariance vs spherical Kendall's tau")
ctr <- apply(X, 2, stats::median)
axes <- function(V, col, lty) {
  for (k in 1:2) {
    graphics::segments(ctr[1] - lim * V[1, k], ctr[2] - lim * V[2, k],
                       ctr[1] + lim * V[1, k], ctr[2] + lim * V[2, k],
                       col = col, lwd = 3, lty = lty)
  }
}
axes(eigen(stats::cov(X), symmetric = TRUE)$vectors, "firebrick", 2)
axes(e$vectors, "navy", 1)
graphics::legend("topleft", c("sample covariance", "spherical Kendall's tau"),
                 col = c("firebrick", "navy"), lwd = 3, lty = c(2, 1), bty = "n")
invisible(grDevices::dev.off())
cat("Plot written to", png_file, "\n")
