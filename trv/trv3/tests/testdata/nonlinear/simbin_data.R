# The simulated Bernoulli outcome of simbin.mdm: 30 level-3 units of 6 level-2
# units of 8 records (sourced by make_fixtures.R and residuals.R).
set.seed(42)
K <- 30; J <- 6; n <- 8
s <- expand.grid(i = 1:n, j = 1:J, k = 1:K)
s$m <- (s$k - 1) * J + s$j
X <- round(rnorm(nrow(s)), 3)
u <- rnorm(K, 0, 0.7); r <- rnorm(K * J, 0, 1)
Y <- rbinom(nrow(s), 1, plogis(-0.3 + 0.8 * X + u[s$k] + r[s$m]))
s$X <- X; s$Y <- Y
