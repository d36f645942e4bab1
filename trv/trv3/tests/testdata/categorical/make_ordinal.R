# Writes ordinal.mdm and prints the reference of the ordinal three-level fit:
# the penalised quasi-likelihood fixed point of the cumulative logit model
#   logit P(Y <= c) = g0 + g1 X + g2 [c = 2] + u_k + r_jk,  c = 1, 2,
# found by iterating working outcomes z_c = eta_c + (y_c - p_c) / (p_c (1 - p_c))
# with the inverse of their covariance 1 / ((1 - p_min) p_max) as the weight
# matrix of a linear mixed model with level-1 variance fixed at 1 (nlme, ML).
# Level-1 variables: Y (1, 2, 3), X, Y4 (Y with one record set to 4).
suppressMessages(library(nlme))
source("../estimation/write_mdm.R")
options(digits = 10)

set.seed(7)
K <- 25; J <- 6; n <- 8
s <- expand.grid(i = 1:n, j = 1:J, k = 1:K)
s$m <- (s$k - 1) * J + s$j
X <- round(rnorm(nrow(s)), 3)
u <- rnorm(K, 0, 0.8); r <- rnorm(K * J, 0, 0.9)
eta1 <- -0.5 + 0.8 * X + u[s$k] + r[s$m]
U <- runif(nrow(s))
Y <- ifelse(U < plogis(eta1), 1, ifelse(U < plogis(eta1 + 1.5), 2, 3))
Y4 <- Y; Y4[100] <- 4
write_mdm("ordinal.mdm", c("Y", "X", "Y4"), character(0), character(0), cbind(Y, X, Y4), s$m, s$k, NULL, NULL, TRUE)

N <- nrow(s)
gamma <- c(0, 0, 0); uk <- rep(0, K); rm <- rep(0, K * J)
# first working data from the cumulative marginal proportions
P0 <- cumsum(table(Y) / N)[1:2]
for (it in 1:200) {
  rows <- vector("list", N)
  zs <- numeric(2 * N); A <- matrix(0, 2 * N, 3)
  for (i in 1:N) {
    a <- rbind(c(1, X[i], 0), c(1, X[i], 1))
    eta <- if (it == 1) qlogis(P0) else as.vector(a %*% gamma) + uk[s$k[i]] + rm[s$m[i]]
    p <- plogis(eta)
    y <- as.numeric(Y[i] <= c(1, 2))
    z <- eta + (y - p) / (p * (1 - p))
    V <- matrix(c(1 / ((1 - p[1]) * p[1]), 1 / ((1 - p[1]) * p[2]), 1 / ((1 - p[1]) * p[2]), 1 / ((1 - p[2]) * p[2])), 2)
    R <- chol(solve(V))
    A[2 * i - 1:0 + 0, ] <- R %*% a
    zs[c(2 * i - 1, 2 * i)] <- R %*% z
  }
  d <- data.frame(z = zs, a0 = A[, 1], a1 = A[, 2], a2 = A[, 3], k = rep(s$k, each = 2), m = rep(s$m, each = 2))
  fit <- lme(z ~ 0 + a0 + a1 + a2, random = list(k = pdIdent(~ 0 + a0), m = pdIdent(~ 0 + a0)), data = d,
             method = "ML", control = lmeControl(sigma = 1, maxIter = 200, msMaxIter = 200))
  g <- fixef(fit)
  re <- ranef(fit)
  uk <- re$k[as.character(1:K), 1]
  rm <- re$m[paste(s$k[match(1:(K * J), s$m)], 1:(K * J), sep = "/"), 1]
  tau <- as.numeric(VarCorr(fit)[c(2, 4), 1])
  if (it > 2 && max(abs(g - gamma)) < 1e-8) break
  gamma <- g
}
cat("iterations", it, "\n")
cat("ordinal gamma", gamma, "\n")
cat("ordinal se", sqrt(diag(vcov(fit))), "\n")
cat("ordinal Tau(beta) Tau(pi)", tau, "\n")
cat("ordinal EB of level-3 unit 1 and of its first level-2 unit", uk[1], rm[1], "\n")
