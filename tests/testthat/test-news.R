test_that("news() lists the entries of this version", {
  # news() reads NEWS.md with commonmark and xml2, and NEWS.md is installed
  # with the package (not where the tests run from its sources)
  skip_if_not(requireNamespace("commonmark", quietly = TRUE) && requireNamespace("xml2", quietly = TRUE),
              "news() needs commonmark and xml2")
  db <- utils::news(package = "tarvix")
  skip_if(is.null(db) || !nrow(db), "no NEWS.md installed")
  version <- as.character(utils::packageVersion("tarvix"))
  expect_identical(db$Version[1L], version)
  expect_true(any(grepl("tau_pca()", db$Text[db$Version == version], fixed = TRUE)))
})
