# Writes sim.mdm, the simulated Bernoulli outcome of the Laplace-6 test, and
# prints the exact maximum-likelihood estimates by nested Gauss-Hermite
# quadrature (run in this folder).
#   sim.mdm: level 3 k (40 units) / level 2 (8 units each) / 15 records each;
#            numeric IDs; level-1 Y, X; level-2 W; level-3 Z.
# Model: logit P(Y = 1) = g0 + g1 X + g2 W + g3 Z + u_k + r_jk,
#        u_k ~ N(0, Tau(beta)), r_jk ~ N(0, Tau(pi)).
source("../estimation/write_mdm.R")
options(digits = 10)

set.seed(20240611)
d <- expand.grid(i = 1:15, j = 1:8, k = 1:40)
u <- rnorm(40, 0, sqrt(.5)); r <- rnorm(320, 0, sqrt(.8))
X <- round(rnorm(4800), 3)
W <- rep(round(rnorm(320), 3), each = 15)
Z <- rep(round(rnorm(40), 3), each = 120)
Y <- rbinom(4800, 1, plogis(-.4 + .7*X + .5*W - .6*Z + u[d$k] + r[(d$k-1)*8 + d$j]))
m <- (d$k - 1) * 8 + d$j
write_mdm("sim.mdm", c("Y", "X"), "W", "Z", cbind(Y, X), m, d$k,
          matrix(W[!duplicated(m)], ncol = 1), matrix(Z[!duplicated(d$k)], ncol = 1), TRUE)

# Exact marginal log-likelihood: the level-2 integrals inside the level-3 one,
# each by Gauss-Hermite quadrature with 40 points.
gh <- function(n) {  # Golub-Welsch: nodes and weights for the standard normal density
  J <- matrix(0, n, n); i <- seq_len(n - 1)
  J[cbind(i, i + 1)] <- sqrt(i / 2); J[cbind(i + 1, i)] <- sqrt(i / 2)
  e <- eigen(J, symmetric = TRUE)
  list(x = e$values * sqrt(2), w = e$vectors[1, ]^2)
}
q3 <- gh(40); q2 <- gh(40)
loglik <- function(p) {
  g <- p[1:4]; s3 <- exp(p[5] / 2); s2 <- exp(p[6] / 2)
  eta0 <- g[1] + g[2] * X + g[3] * W + g[4] * Z
  total <- 0
  for (k in 1:40) {
    rows <- which(d$k == k)
    lk <- numeric(length(q3$x))
    for (a in seq_along(q3$x)) {
      l2 <- 0
      for (j in 1:8) {
        rr <- rows[d$j[rows] == j]
        e <- outer(eta0[rr] + s3 * q3$x[a], s2 * q2$x, "+")
        ll <- colSums(Y[rr] * e - log1p(exp(e)))
        mx <- max(ll)
        l2 <- l2 + mx + log(sum(q2$w * exp(ll - mx)))
      }
      lk[a] <- l2
    }
    mx <- max(lk)
    total <- total + mx + log(sum(q3$w * exp(lk - mx)))
  }
  total
}
fit <- optim(c(-.4, .7, .5, -.6, log(.5), log(.8)), function(p) -loglik(p), method = "BFGS",
             control = list(reltol = 1e-12, maxit = 500))
cat("gamma (intercept, X, W, Z)", fit$par[1:4], "\n")
cat("Tau(beta) Tau(pi)", exp(fit$par[5:6]), "\n")
cat("log-likelihood", -fit$value, "\n")

# small.mdm: the first two level-3 units only.  PQL leaves Tau(beta) near 0
# (about 0.0002) and the information of two level-3 units is near singular:
# every one of the five tries of the first Laplace step leaves the parameter
# space, and the run goes on without Laplace results.
s <- d$k <= 2
write_mdm("small.mdm", c("Y", "X"), "W", "Z", cbind(Y, X)[s, ], m[s], d$k[s],
          matrix(W[s][!duplicated(m[s])], ncol = 1), matrix(Z[s][!duplicated(d$k[s])], ncol = 1), TRUE)
