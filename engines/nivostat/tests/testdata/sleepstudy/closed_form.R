# The exact maximum-likelihood fit of the sleepstudy model (random intercept and slope of Days
# by Subject) from sleep.dat. Every subject has the same design X, so the likelihood splits into
# the within-subject residuals (sigma2 = RSS / (m (n - p))) and the subjects' own least-squares
# coefficients b_i ~ N(beta, Tau + sigma2 (X'X)^-1): beta is their mean and Tau their covariance
# (divisor m) less sigma2 (X'X)^-1. Standard errors: the fixed part's from (sum X'V^-1 X)^-1, the
# random part's from 2 (sum tr(V^-1 G_a V^-1 G_b))^-1 at that point.
d <- read.table("sleep.dat", col.names = c("one", "Subject", "Days", "Reaction"))
units <- split(d, d$Subject)
X <- cbind(1, units[[1]]$Days)
m <- length(units); n <- nrow(X); p <- ncol(X)
B <- t(sapply(units, function(s) qr.coef(qr(X), s$Reaction)))
rss <- sum(sapply(units, function(s) sum(qr.resid(qr(X), s$Reaction)^2)))
sigma2 <- rss / (m * (n - p))
beta <- colMeans(B)
Tau <- crossprod(sweep(B, 2, beta)) / m - sigma2 * solve(crossprod(X))
V <- X %*% Tau %*% t(X) + diag(sigma2, n)
Vi <- solve(V)
seFixed <- sqrt(diag(solve(m * t(X) %*% Vi %*% X)))
G <- list(X[, 1] %o% X[, 1], X[, 2] %o% X[, 1] + X[, 1] %o% X[, 2], X[, 2] %o% X[, 2], diag(n))
I <- outer(seq_along(G), seq_along(G), Vectorize(function(a, b) m * sum(diag(Vi %*% G[[a]] %*% Vi %*% G[[b]]))))
seRandom <- sqrt(diag(2 * solve(I)))
print(rbind(beta, seFixed), digits = 15)
print(rbind(c(Tau[1, 1], Tau[2, 1], Tau[2, 2], sigma2), seRandom), digits = 15)
# -2 ln L at the maximum, to full precision (log(2 pi) in double precision)
dev <- sum(sapply(units, function(s) {
  r <- s$Reaction - X %*% beta
  n * log(2 * pi) + as.numeric(determinant(V)$modulus) + sum(r * (Vi %*% r))
}))
print(dev, digits = 16)
