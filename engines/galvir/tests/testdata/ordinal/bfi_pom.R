# Reference values of FA NF=1 PO on bfi_n.raw (psych::bfi N1-N5, complete cases):
# two-step polychoric correlations (polycor, ML = FALSE) and an independent maximum-likelihood
# fit of the one-factor graded logistic model over the response patterns (61-point
# Gauss-Hermite rule by Golub-Welsch, BFGS): maximum log likelihood and the standardized
# loadings beta / sqrt(1 + beta^2).
library(polycor)
x <- read.table("bfi_n.raw")
for (p in list(c(2, 1), c(5, 4))) cat(sprintf("polychor(N%d,N%d) = %.4f\n", p[1], p[2], polychor(x[, p[1]], x[, p[2]], ML = FALSE)))
key <- apply(x, 1, paste, collapse = " ")
tab <- table(key)
pat <- t(sapply(strsplit(names(tab), " "), as.integer)); fr <- as.numeric(tab)
m <- 61; J <- matrix(0, m, m)
for (i in 1:(m - 1)) J[i, i + 1] <- J[i + 1, i] <- sqrt(i)
e <- eigen(J, symmetric = TRUE); z <- e$values; w <- e$vectors[1, ]^2
nll <- function(par) {
  lp <- matrix(0, nrow(pat), m)
  for (i in 1:5) {
    th <- c(-Inf, par[(i - 1) * 5 + 1:5], Inf); b <- par[25 + i]
    P <- sapply(z, function(zz) diff(plogis(th - b * zz)))  # 6 x m
    lp <- lp + log(pmax(P[pat[, i], ], 5e-12))
  }
  -sum(fr * log(exp(lp) %*% w))
}
th0 <- unlist(lapply(1:5, function(i) qlogis(cumsum(table(x[, i]))[1:5] / nrow(x))))
start <- c(th0, rep(1, 5))
for (i in 1:5) start[(i - 1) * 5 + 1:5] <- sort(start[(i - 1) * 5 + 1:5])
o <- optim(start, nll, method = "BFGS", control = list(maxit = 1000, reltol = 1e-12))
b <- o$par[26:30]
cat(sprintf("max loglik = %.3f\n", -o$value))
cat("standardized loadings =", sprintf("%.4f", b / sqrt(1 + b^2)), "\n")
cat("npat =", nrow(pat), "\n")
