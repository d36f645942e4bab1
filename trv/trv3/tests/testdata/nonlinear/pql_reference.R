# Writes smallunits.mdm (a Bernoulli outcome Y and a level-1 predictor X: 40
# level-3 units of 5 level-2 units of 3 records) and prints the maximum of the
# PQL criterion with sigma^2 held at 1, iterated to a relative change of 1e-11:
# each step the ML fit (nlme::lme, method "ML", sigma fixed) of the working
# outcome z = eta + (y - mu) / w with weights w = mu (1 - mu), eta the linear
# predictor with both levels' EB residuals.
#   Rscript pql_reference.R   (beside ../estimation/write_mdm.R)
suppressMessages(library(nlme))
source("../estimation/write_mdm.R")
set.seed(7)
K <- 40; J <- 5; n <- 3
s <- expand.grid(i = 1:n, j = 1:J, k = 1:K)
s$m <- (s$k - 1) * J + s$j
s$X <- round(rnorm(nrow(s)), 3)
u <- rnorm(K, 0, 0.6); r <- rnorm(K * J, 0, 0.9)
s$Y <- rbinom(nrow(s), 1, plogis(-0.2 + 0.7 * s$X + u[s$k] + r[s$m]))
write_mdm("smallunits.mdm", c("Y", "X"), character(0), character(0), cbind(s$Y, s$X), s$m, s$k, NULL, NULL, TRUE)
ctl <- lmeControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-14, msTol = 1e-14, niterEM = 100,
                  returnObject = TRUE, sigma = 1)
s$eta <- qlogis(pmin(pmax((s$Y + mean(s$Y)) / 2, 0.01), 0.99))
old <- NULL
for (it in 1:500) {
  mu <- plogis(s$eta); s$w <- mu * (1 - mu); s$z <- s$eta + (s$Y - mu) / s$w; s$invw <- 1 / s$w
  f <- lme(z ~ X, random = ~ 1 | k/m, data = s, weights = varFixed(~ invw), method = "ML", control = ctl)
  est <- c(fixef(f), as.numeric(VarCorr(f)[c(4, 2), 1]))
  s$eta <- fitted(f, level = 2)
  if (!is.null(old) && max(abs(est - old) / abs(old)) < 1e-11) break
  old <- est
}
cat(sprintf("gamma %.7f %.7f tau_pi %.7f tau_beta %.7f (%d steps)\n", est[1], est[2], est[3], est[4], it))
