# Writes balanced.mdm and balanced.csv, the balanced three-level data set of the
# estimation tests (12 level-3 units of 5 level-2 units of 6 records, a level-1
# predictor X), and prints lme4's ML fit of the model of the tests.
#   Rscript make_fixture.R   (beside ../estimation/write_mdm.R)
suppressMessages(library(lme4))
source("../estimation/write_mdm.R")
set.seed(20261216)
K <- 12; J <- 5; n <- 6
d <- expand.grid(rec = 1:n, l2 = 1:J, l3 = 1:K)
d$l2 <- (d$l3 - 1) * J + d$l2
d$x <- round(rnorm(nrow(d), 2, 1), 2)
u3 <- rnorm(K, 0, 1.2); r2 <- rnorm(K * J, 0, 0.9); s2 <- rnorm(K * J, 0, 0.3)
d$y <- round(10 + 0.8 * d$x + u3[d$l3] + r2[d$l2] + s2[d$l2] * d$x + rnorm(nrow(d), 0, 1.1), 3)
write_mdm("balanced.mdm", c("Y", "X"), character(0), character(0), cbind(d$y, d$x), d$l2, d$l3, NULL, NULL, TRUE)
write.csv(d[, c("l3", "l2", "x", "y")], "balanced.csv", row.names = FALSE)
# Y = P0 + P1 X + E, P0 = B00 + R0, P1 = B10, B00 = G000 + U00, B10 = G100.
f <- lmer(y ~ x + (1 | l3) + (1 | l2), data = d, REML = FALSE,
          control = lmerControl(optCtrl = list(ftol_abs = 1e-15, xtol_abs = 1e-13)))
vc <- as.data.frame(VarCorr(f))
cat(sprintf("gamma %.7f %.7f deviance %.7f sigma2 %.7f tau_pi %.7f tau_beta %.7f\n", fixef(f)[1], fixef(f)[2],
            deviance(f), sigma(f)^2, vc$vcov[vc$grp == "l2"], vc$vcov[vc$grp == "l3"]))
# lmer's optimiser leaves the variance components a few units off in their fifth
# decimal on this flat maximum: the ML fit by direct optimisation of the deviance
# (GLS fixed effects profiled out), the dense covariance matrix of every level-3 unit.
X <- cbind(1, d$x)
gls <- function(p) {
  G <- 0; g <- 0; V <- list()
  for (k in 1:K) {
    i <- which(d$l3 == k)
    V[[k]] <- p[1] * diag(length(i)) + p[3] + p[2] * outer(d$l2[i], d$l2[i], "==")
    G <- G + t(X[i, ]) %*% solve(V[[k]], X[i, ]); g <- g + t(X[i, ]) %*% solve(V[[k]], d$y[i])
  }
  b <- solve(G, g); dev <- 0
  for (k in 1:K) {
    i <- which(d$l3 == k); r <- d$y[i] - X[i, ] %*% b
    dev <- dev + determinant(V[[k]])$modulus + t(r) %*% solve(V[[k]], r) + length(i) * log(2 * pi)
  }
  list(b = b, dev = as.numeric(dev))
}
o <- optim(c(1.25, 1.37, 0.82), function(p) gls(p)$dev, method = "BFGS", control = list(reltol = 1e-16, ndeps = rep(1e-6, 3)))
m <- gls(o$par)
cat(sprintf("direct ML: gamma %.7f %.7f deviance %.7f sigma2 %.7f tau_pi %.7f tau_beta %.7f\n", m$b[1], m$b[2], m$dev,
            o$par[1], o$par[2], o$par[3]))
