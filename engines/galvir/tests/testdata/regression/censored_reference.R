# Reference values of the censored regression tests (regression_test.cpp): writes the AER::Affairs
# variables to affairs.csv and prints the tobit fits (censored at 0 and 12) with and without covariates.
library(AER)
data(Affairs)
d <- Affairs[, c("affairs", "age", "yearsmarried", "religiousness", "rating")]
write.csv(d, "affairs.csv", row.names = FALSE)
show <- function(label, x) cat(label, "=", paste(sprintf("%.10g", x), collapse = ", "), "\n")
f1 <- tobit(affairs ~ age + yearsmarried + religiousness + rating, left = 0, right = 12, data = d)
f0 <- tobit(affairs ~ 1, left = 0, right = 12, data = d)
unc <- sum(d$affairs > 0 & d$affairs < 12)
cat("n =", nrow(d), " at 0:", sum(d$affairs == 0), " at 12:", sum(d$affairs == 12), " uncensored:", unc, "\n")
show("coef (intercept first)", coef(f1)); show("se", sqrt(diag(vcov(f1)))[1:5])
show("sigma", f1$scale); show("sigma se (delta)", f1$scale * sqrt(vcov(f1)[6, 6]))
show("-2lnL", -2 * logLik(f1)); show("-2lnL without covariates", -2 * logLik(f0))
show("k=0 mean, sd", c(coef(f0), f0$scale))
# the likelihood without the constant of the normal density of the uncensored cases
show("-2lnL less unc*ln(2pi)", -2 * logLik(f1) - unc * log(2 * pi))
# the latent correlation of AFFAIRS and YEARSMAR, each censored at its observed extremes, with
# the means and standard deviations of their fits without covariates held fixed
library(pbivnorm)
margin <- function(v) {
  f <- tobit(v ~ 1, left = min(v), right = max(v))
  list(v = v, z = (v - coef(f)) / f$scale, lo = min(v), hi = max(v))
}
a <- margin(d$affairs); b <- margin(d$yearsmarried)
nll <- function(r) {
  s <- sqrt(1 - r^2); zx <- a$z; zy <- b$z
  xin <- a$v > a$lo & a$v < a$hi; yin <- b$v > b$lo & b$v < b$hi
  P2 <- function(h, k) pbivnorm(h, k, rep(r, length(h)))
  L <- ifelse(xin & yin, exp(-(zx^2 - 2 * r * zx * zy + zy^2) / (2 * s^2)) / (2 * pi * s),
       ifelse(a$v == a$lo & b$v == b$lo, P2(zx, zy),
       ifelse(a$v == a$lo & yin, pnorm((zx - r * zy) / s) * dnorm(zy),
       ifelse(a$v == a$hi & yin, (1 - pnorm((zx - r * zy) / s)) * dnorm(zy),
       ifelse(b$v == b$hi & xin, (1 - pnorm((zy - r * zx) / s)) * dnorm(zx),
       ifelse(b$v == b$lo & xin, pnorm((zy - r * zx) / s) * dnorm(zx),
       ifelse(a$v == a$lo & b$v == b$hi, P2(zx, 9) - P2(zx, zy),
       ifelse(a$v == a$hi & b$v == b$hi, 1 - pnorm(zx) - pnorm(zy) + P2(zx, zy),
              pnorm(zy) - P2(zx, zy)))))))))
  -sum(log(pmax(L, 1e-12)))
}
show("rho AFFAIRS YEARSMAR", optimize(nll, c(-0.99, 0.99), tol = 1e-10)$minimum)
# the same fit by survival::survreg, both censoring points as intervals (tobit's engine):
# 12.4071 -0.2268 0.7437 -2.3123 -3.1158, -2lnL 1290.63
library(survival)
lo <- ifelse(d$affairs <= 0, NA, d$affairs); hi <- ifelse(d$affairs >= 12, NA, d$affairs)
s1 <- survreg(Surv(lo, hi, type = "interval2") ~ age + yearsmarried + religiousness + rating, data = d, dist = "gaussian")
show("survreg coef", coef(s1)); show("survreg -2lnL", -2 * logLik(s1))
# AFFAIRS in other units (times 1000, censored at 0 and 12000): the estimates times 1000
# (survreg's tolerance tightened, all digits of the optimum)
f3 <- tobit(I(1000 * affairs) ~ age + yearsmarried + religiousness + rating, left = 0, right = 12000, data = d,
            control = survreg.control(rel.tolerance = 1e-14, maxiter = 200))
cat("times 1000: coef (intercept first) =", sprintf("%.6f", coef(f3)), " sigma =", sprintf("%.6f", f3$scale), "\n")
