# References of the small cross-validation rows of crossvalidation_test.cpp: the index
# CVI = ln|Sigma| + tr(S Sigma^-1) - ln|S| - p of a calibration Sigma with unit variances and
# covariances 0.5 against the validation correlations S (four variables, and the first three).
S <- matrix(c(1, .9, .6, .3, .9, 1, .4, .3, .6, .4, 1, .3, .3, .3, .3, 1), 4)
Sigma <- matrix(.5, 4, 4); diag(Sigma) <- 1
cvi <- function(S, Sigma) log(det(Sigma)) + sum(diag(S %*% solve(Sigma))) - log(det(S)) - nrow(S)
cat(sprintf("four %.6f three %.6f\n", cvi(S, Sigma), cvi(S[1:3, 1:3], Sigma[1:3, 1:3])))
