# Reference of the gamma/log fit on apistrat.dat (strata, weights, fpc), printed into gamma.txt:
# svyglm's pseudo-likelihood estimates and their design-based standard errors.
# Usage: Rscript gamma.R > gamma.txt
suppressMessages(library(survey))
data(api)
ds <- svydesign(ids = ~1, strata = ~stype, weights = ~pw, fpc = ~fpc, data = apistrat)
fg <- svyglm(api00 ~ ell + meals, design = ds, family = Gamma("log"))
print(cbind(est = coef(fg), se = SE(fg)), digits = 10)
