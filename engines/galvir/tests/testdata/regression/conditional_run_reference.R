# Reference values of the fixed-variable runs (regression_run_test.cpp). Writes mtcars_fi.raw
# (MPG, GEAR, WT, HP in hundreds). MPG is regressed on WT and HP by least squares: the slopes of lm, their
# standard errors from the residual variance S(y,y) - b'Sxx b over N - F, R-squared of lm. GEAR
# (three categories) gets its ordered probit on the centred WT and HP with polr; with both
# regressions held fixed the ML correlation of GEAR's latent residual with MPG's standardized
# residual (sd from the covariance matrix, divisor N - 1) is found by optimize.
library(MASS)
d <- data.frame(MPG = mtcars$mpg, GEAR = mtcars$gear - 2, WT = mtcars$wt, HP = mtcars$hp / 100)
write.table(d, "mtcars_fi.raw", row.names = FALSE, col.names = FALSE)
show <- function(label, x) cat(label, "=", paste(sprintf("%.10g", x), collapse = ", "), "\n")
n <- nrow(d); f <- 2
X <- scale(as.matrix(d[, c("WT", "HP")]), scale = FALSE)
m <- lm(MPG ~ WT + HP, data = d)
b <- coef(m)[-1]
S <- cov(X); e <- var(d$MPG) - drop(t(b) %*% S %*% b)
show("slopes", b)
show("se", sqrt(e / (n - f) * diag(solve(S))))
show("r2", summary(m)$r.squared)
p <- polr(factor(GEAR, ordered = TRUE) ~ WT + HP, data = data.frame(GEAR = d$GEAR, X), method = "probit")
show("tau", p$zeta); show("beta", coef(p))
eo <- drop(X %*% coef(p)); z <- (d$MPG - mean(d$MPG) - drop(X %*% b)) / sqrt(e)
t <- c(-9, p$zeta, 9)
ll <- function(r) {
  s <- 1 / sqrt(1 - r^2)
  u <- ifelse(d$GEAR >= 3, 9, s * (t[d$GEAR + 1] - eo - r * z))
  l <- ifelse(d$GEAR < 2, -9, s * (t[d$GEAR] - eo - r * z))
  sum(log(pmax(pnorm(u) - pnorm(l), 1e-6)))
}
rho <- optimize(ll, c(-0.999, 0.999), maximum = TRUE, tol = 1e-10)$maximum
show("rho", rho)
# matrix elements: residual covariance plus the covariance of the fitted parts
show("element MPG GEAR", rho * sqrt(e) + drop(t(b) %*% S %*% coef(p)))
show("element GEAR GEAR", 1 + drop(t(coef(p)) %*% S %*% coef(p)))
show("element WT HP of GEAR", drop(S %*% coef(p)))
# the asymptotic variance of MPG's variance, (m4 - m2^2)/N
y <- d$MPG - mean(d$MPG)
show("acm MPG", (mean(y^4) - mean(y^2)^2) / n)
# GEAR's latent mean from its probit: the slopes times the means of WT and HP
show("GEAR mean", sum(coef(p) * colMeans(d[, c("WT", "HP")])))
