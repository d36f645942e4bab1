# Reference scores of gvd_scores_test.cpp: the one-factor model of rating, complaints,
# learning and raises (datasets::attitude) by maximum likelihood on the covariance matrix
# with divisor N - 1 (lavaan, likelihood = "wishart"), the factor variance fixed at 1, and
# the scores W (x - mean) with
#   W = Phi^1/2 (Phi^1/2 L' Ti S Ti L Phi^1/2)^-1/2 Phi^1/2 L' Ti,  Ti = Theta^-1.
# Run: Rscript attitude.R > expected_scores.txt
suppressMessages(library(lavaan))
d <- attitude[, c("rating", "complaints", "learning", "raises")]
fit <- cfa("F =~ rating + complaints + learning + raises", data = d, std.lv = TRUE,
           likelihood = "wishart")
est <- lavInspect(fit, "est")
L <- est$lambda; Th <- est$theta; Phi <- est$psi
S <- cov(d)
Ti <- solve(Th)
msq <- function(A, p) { e <- eigen(A, symmetric = TRUE); e$vectors %*% diag(e$values^p, nrow(A)) %*% t(e$vectors) }
Ph <- msq(Phi, 0.5)
W <- Ph %*% msq(Ph %*% t(L) %*% Ti %*% S %*% Ti %*% L %*% Ph, -0.5) %*% Ph %*% t(L) %*% Ti
x <- sweep(as.matrix(d), 2, colMeans(d))
scores <- x %*% t(W)
cat("loadings", sprintf("%.6f", L[, 1]), "\n")
cat("scores", sprintf("%.8f", scores[, 1]), "\n")
