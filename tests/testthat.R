library(testthat)
library(tarvix)

test_check("tarvix")
