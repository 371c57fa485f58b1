test_that("news() lists the entries of this version", {
  db <- utils::news(package = "tarvix")
  # (NEWS.md is read with commonmark and xml2, and installed from a tarball)
  skip_if(is.null(db) || !nrow(db), "news() cannot read NEWS.md here")
  version <- as.character(utils::packageVersion("tarvix"))
  expect_identical(db$Version[1L], version)
  expect_true(any(grepl("tau_pca()", db$Text[db$Version == version], fixed = TRUE)))
})
