# Writes multinomial.mdm and prints the reference of the multinomial
# three-level fit: the penalised quasi-likelihood fixed point of
#   log(P(Y = c) / P(Y = 3)) = g0c + g1c X + u_ck + r_cjk,  c = 1, 2,
# (u_k and r_jk bivariate normal over the two categories) found by iterating
# working outcomes z = V^-1 (y - p) + eta, V = diag(p) - p p', with V as the
# weight matrix of a linear mixed model whose level-1 variance is fixed at 1
# (nlme, ML).  Level-1 variables: Y (1, 2, 3), X.
suppressMessages(library(nlme))
source("../estimation/write_mdm.R")
options(digits = 10)

set.seed(11)
K <- 25; J <- 6; n <- 8
s <- expand.grid(i = 1:n, j = 1:J, k = 1:K)
s$m <- (s$k - 1) * J + s$j
X <- round(rnorm(nrow(s)), 3)
u1 <- rnorm(K, 0, 0.6); u2 <- rnorm(K, 0, 0.5); r1 <- rnorm(K * J, 0, 0.8); r2 <- rnorm(K * J, 0, 0.7)
e1 <- exp(-0.3 + 0.7 * X + u1[s$k] + r1[s$m]); e2 <- exp(0.2 - 0.5 * X + u2[s$k] + r2[s$m])
U <- runif(nrow(s))
Y <- ifelse(U < e1 / (1 + e1 + e2), 1, ifelse(U < (e1 + e2) / (1 + e1 + e2), 2, 3))
write_mdm("multinomial.mdm", c("Y", "X"), character(0), character(0), cbind(Y, X), s$m, s$k, NULL, NULL, TRUE)

N <- nrow(s)
gamma <- rep(0, 4); uk <- matrix(0, K, 2); rm <- matrix(0, K * J, 2)
p0 <- as.numeric(table(Y) / N)
for (it in 1:200) {
  zs <- numeric(2 * N); A <- matrix(0, 2 * N, 4)
  for (i in 1:N) {
    a <- rbind(c(1, X[i], 0, 0), c(0, 0, 1, X[i]))
    eta <- if (it == 1) log(p0[1:2] / p0[3]) else as.vector(a %*% gamma) + uk[s$k[i], ] + rm[s$m[i], ]
    p <- exp(eta) / (1 + sum(exp(eta)))
    y <- as.numeric(Y[i] == c(1, 2))
    V <- diag(p) - p %*% t(p)
    z <- solve(V, y - p) + eta
    R <- chol(V)
    A[c(2 * i - 1, 2 * i), ] <- R %*% a
    zs[c(2 * i - 1, 2 * i)] <- R %*% z
  }
  d <- data.frame(z = zs, a1 = A[, 1], x1 = A[, 2], a2 = A[, 3], x2 = A[, 4], k = rep(s$k, each = 2),
                  m = rep(s$m, each = 2))
  fit <- lme(z ~ 0 + a1 + x1 + a2 + x2, random = list(k = pdSymm(~ 0 + a1 + a2), m = pdSymm(~ 0 + a1 + a2)),
             data = d, method = "ML", control = lmeControl(sigma = 1, maxIter = 200, msMaxIter = 200))
  g <- fixef(fit)
  re <- ranef(fit)
  uk <- as.matrix(re$k[as.character(1:K), ])
  rm <- as.matrix(re$m[paste(s$k[match(1:(K * J), s$m)], 1:(K * J), sep = "/"), ])
  if (it > 2 && max(abs(g - gamma)) < 1e-6) break
  gamma <- g
}
cat("iterations", it, "\n")
cat("multinomial gamma", gamma, "\n")
cat("multinomial se", sqrt(diag(vcov(fit))), "\n")
# pdMat matrices are relative to sigma^2 = 1
cat("multinomial Tau(beta)", as.vector(as.matrix(fit$modelStruct$reStruct$k)), "\n")
cat("multinomial Tau(pi)", as.vector(as.matrix(fit$modelStruct$reStruct$m)), "\n")
cat("multinomial EB of level-3 unit 1", uk[1, ], "and of its first level-2 unit", rm[1, ], "\n")
