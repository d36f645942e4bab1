# Forty units of a logistic growth curve with correlated random coefficients (obs unit t y).
set.seed(7)
tt <- c(1, 2, 4, 6, 8, 10)
P <- matrix(c(4, .2, .04, .2, .25, .015, .04, .015, .01), 3)
U <- t(chol(P))
k <- 0
for (j in 1:40) {
  b <- c(20, 4, .8) + U %*% rnorm(3)
  y <- round(b[1] / (1 + exp(b[2] - b[3] * tt)) + rnorm(6), 3)
  for (i in 1:6) {
    k <- k + 1
    cat(k, j, tt[i], y[i], "\n")
  }
}
