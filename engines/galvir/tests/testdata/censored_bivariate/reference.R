# Censored bivariate normal data and the maximum-likelihood correlation of its latent variables
# (regression_test.cpp, CensoredRun): writes cens2.raw and prints rho.
# X and Y standard normal with correlation 0.5, n = 2000, censored from below at -0.5 and -0.3.
# Each margin is a tobit fit without covariates (censored at its lowest observed value); with the
# two margins fixed, rho maximises the exact bivariate censored-normal likelihood (optim).
library(pbivnorm)
set.seed(20261215)
n <- 2000
z1 <- rnorm(n); z2 <- rnorm(n)
x <- round(z1, 4); y <- round(0.5 * z1 + sqrt(0.75) * z2, 4)
x <- pmax(x, -0.5); y <- pmax(y, -0.3)
writeLines(sprintf("%.4f %.4f", x, y), "cens2.raw")
cat("censored below: X", sum(x == min(x)), " Y", sum(y == min(y)),
    "  at the highest value: X", sum(x == max(x)), " Y", sum(y == max(y)), "\n")

# tobit margin censored below at its lowest value (the highest occurs once: not censored)
margin <- function(v) {
  lo <- min(v); low <- v == lo
  nll <- function(p) -sum(ifelse(low, pnorm((lo - p[1]) / exp(p[2]), log.p = TRUE),
                                 dnorm(v, p[1], exp(p[2]), log = TRUE)))
  f <- optim(c(mean(v), log(sd(v))), nll, method = "BFGS", control = list(reltol = 1e-14))
  list(v = v, low = low, mu = f$par[1], sigma = exp(f$par[2]), z = (v - f$par[1]) / exp(f$par[2]))
}
a <- margin(x); b <- margin(y)
cat(sprintf("X mean %.6f sd %.6f   Y mean %.6f sd %.6f\n", a$mu, a$sigma, b$mu, b$sigma))

# -ln L in rho: both observed, both at their bounds, or one at its bound and the other observed
# (the density of the observed one times the conditional probability of the bound)
nll2 <- function(r) {
  s <- sqrt(1 - r^2); zx <- a$z; zy <- b$z
  L <- ifelse(!a$low & !b$low, exp(-(zx^2 - 2 * r * zx * zy + zy^2) / (2 * s^2)) / (2 * pi * s),
       ifelse(a$low & b$low, pbivnorm(zx, zy, rep(r, length(zx))),
       ifelse(a$low, pnorm((zx - r * zy) / s) * dnorm(zy), pnorm((zy - r * zx) / s) * dnorm(zx))))
  -sum(log(pmax(L, 1e-12)))
}
f <- optim(0, nll2, method = "Brent", lower = -0.99, upper = 0.99, control = list(reltol = 1e-12))
cat(sprintf("rho %.6f\n", f$par))
