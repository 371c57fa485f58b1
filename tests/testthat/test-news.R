test_that("news() lists the entries of this version", {
  # news() reads NEWS.md with packages that R CMD check may not see, and
  # NEWS.md is installed with the package (not where tests run from sources)
  db <- tryCatch(utils::news(package = "tarvix"), error = function(e) NULL)
  skip_if(is.null(db) || !nrow(db), "news() cannot read NEWS.md here")
  version <- as.character(utils::packageVersion("tarvix"))
  expect_identical(db$Version[1L], version)
  expect_true(any(grepl("tau_pca()", db$Text[db$Version == version], fixed = TRUE)))
})
