# tau_pca(): a prcomp object from tau's axes, the spatial median and MADs.

test_that("the rotation is the eigenvectors of tau and prcomp's methods work", {
  p <- tau_pca(USArrests)
  expect_s3_class(p, c("tau_pca", "prcomp"), exact = TRUE)
  e <- eigen(tau_sph(USArrests), symmetric = TRUE)
  expect_identical(unname(p$rotation), e$vectors)
  expect_identical(p$eigenvalues, e$values)
  expect_identical(dimnames(p$rotation), list(names(USArrests), paste0("PC", 1:4)))
  expect_identical(rownames(p$x), rownames(USArrests))
  expect_equal(p$x, predict(p, USArrests), tolerance = 1e-12)
  expect_equal(p$sdev, unname(apply(p$x, 2, mad)))
  s <- summary(p)
  expect_s3_class(s, "summary.prcomp")
  expect_equal(unname(s$importance[2, ]), p$sdev^2 / sum(p$sdev^2), tolerance = 1e-4)
  expect_output(print(p), "spherical Kendall's tau, 50 rows.*MAD of the scores.*Rotation")
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(screeplot(p))
  expect_silent(biplot(p))
})

test_that("scale. = TRUE divides by the MAD, so that no one variable sets the axes", {
  p <- tau_pca(USArrests, scale. = TRUE)
  expect_identical(p$scale, vapply(USArrests, mad, 1))
  Z <- sweep(as.matrix(USArrests), 2, p$scale, "/")
  expect_identical(unname(p$rotation), eigen(tau_sph(Z), symmetric = TRUE)$vectors)
  # the first axis of the raw data is Assault alone; scaled, all take part
  expect_gt(abs(tau_pca(USArrests)$rotation["Assault", 1]), 0.99)
  expect_true(all(abs(p$rotation[, 1]) > 0.25))
  expect_equal(p$x, predict(p, USArrests), tolerance = 1e-12)
  # given divisors, and ones that cannot be
  q <- tau_pca(USArrests, scale. = c(1, 10, 1, 1))
  expect_identical(q$scale, c(Murder = 1, Assault = 10, UrbanPop = 1, Rape = 1))
  for (bad in list(c(1, 2), c(1, 0, 1, 1), "yes", NA)) {
    expect_error(tau_pca(USArrests, scale. = bad), "scale. must be FALSE, TRUE or 4 positive")
  }
  expect_error(tau_pca(cbind(a = c(1, 2, 3, 4), b = c(1, 1, 1, 2)), scale. = TRUE),
               "column \"b\" has a MAD of 0")
})

test_that("outliers set neither the centre nor the standard deviations", {
  set.seed(61)
  n <- 400
  clean <- matrix(rt(2 * n, df = 5), n) %*% diag(c(3, 1))
  bad <- clean
  out <- sample(n, n / 20)
  bad[out, ] <- cbind(rnorm(n / 20, 80, 1), rnorm(n / 20, -120, 1))
  a <- tau_pca(clean)
  b <- tau_pca(bad)
  expect_lt(max(abs(b$sdev - a$sdev) / a$sdev), 0.15)
  expect_lt(sqrt(sum((b$center - a$center)^2)), 0.3)
  # prcomp's are taken over by the outliers
  expect_gt(prcomp(bad)$sdev[1] / prcomp(clean)$sdev[1], 5)
})

test_that("the spatial median minimises the sum of distances", {
  set.seed(62)
  # a point where sum of unit vectors to the others has length at most the
  # multiplicity of the point among the data (0 elsewhere)
  optimal <- function(X, m) {
    D <- X - rep(m, each = nrow(X))
    r <- sqrt(rowSums(D^2))
    at <- r < 1e-9 * max(r)
    g <- colSums(D[!at, , drop = FALSE] / r[!at])
    sqrt(sum(g^2)) <= sum(at) + 1e-6 * nrow(X)
  }
  cases <- list(
    "heavy tails" = heavy(101, 3),
    "one column" = matrix(c(5, 1, 9, 2, 7)),
    "a point of many" = rbind(matrix(0, 10, 2), matrix(rnorm(20), 10)),
    "square" = rbind(c(0, 0), c(1, 0), c(0, 1), c(1, 1)),
    "large unit" = heavy(60, 4, scale = 1e6)
  )
  for (name in names(cases)) {
    X <- cases[[name]]
    m <- tarvix:::spatial_median(X)
    expect_true(optimal(X, m), label = name)
  }
  expect_equal(tarvix:::spatial_median(matrix(c(5, 1, 9, 2, 7))), 5)
  expect_equal(tarvix:::spatial_median(cases$square), c(0.5, 0.5))
  expect_identical(tarvix:::spatial_median(cases[["a point of many"]]), c(0, 0))
})

test_that("ties, na.action and errors pass through", {
  expect_error(tau_pca(iris[, 1:4]), class = "tarvix_pair_error")
  p <- tau_pca(iris[, 1:4], ties = "zero")
  expect_identical(unname(p$tau), unname(tau_sph(iris[, 1:4], ties = "zero")))
  q <- tau_pca(airquality[, 1:4], na.action = na.omit)
  expect_identical(q$n.obs, nrow(na.omit(airquality[, 1:4])))
  expect_identical(rownames(q$x), rownames(na.omit(airquality[, 1:4])))
  expect_identical(sort(as.integer(q$na.action)), as.integer(attr(na.omit(airquality[, 1:4]), "na.action")))
  e <- tryCatch(tau_pca(airquality), error = identity)
  expect_match(conditionMessage(e), "row 5 holds NA")
  expect_identical(deparse(conditionCall(e)), "tau_pca(airquality)")
  expect_error(tau_pca(USArrests[1, ]), "at least two rows and one column")
  expect_null(tau_pca(USArrests, retx = FALSE)$x)
})
