# Writes l1.dat, l2.dat, l3.dat: students (x = +1 or -1) in classes in schools, a random
# intercept and x slope per class and per school, the schools' slope nearly proportional to
# their intercept; and prints lme4's ML fit, whose school covariance matrix is singular
# (correlation 1). exact_likelihood.py maximises the exact likelihood on that boundary.
suppressMessages(library(lme4))
set.seed(17)
K <- 8; J <- 8; n <- 6
d <- do.call(rbind, lapply(1:K, function(k) {
  u0 <- rnorm(1, 0, 0.8); u1 <- 0.5 * u0 + rnorm(1, 0, 0.05)
  do.call(rbind, lapply(1:J, function(j) {
    r0 <- rnorm(1, 0, 0.9); r1 <- 0.3 * r0 + rnorm(1, 0, 0.6)
    x <- rep(c(1, -1), n / 2)
    y <- round(5 + 0.5 * x + u0 + u1 * x + r0 + r1 * x + rnorm(n, 0, 1), 3)
    data.frame(school = k, class = (k - 1) * J + j, x = x, y = y)
  }))
}))
writeLines(sprintf("S%d C%02d %6.2f %8.3f", d$school, d$class, d$x, d$y), "l1.dat")
u <- unique(d[, c("school", "class")])
writeLines(sprintf("S%d C%02d 1", u$school, u$class), "l2.dat")
writeLines(sprintf("S%d 1", 1:K), "l3.dat")
m <- lmer(y ~ x + (1 + x | school) + (1 + x | class), data = d, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12)))
print(VarCorr(m), digits = 8)
print(fixef(m), digits = 10)
cat(sprintf("lme4 deviance %.7f sigma2 %.8f\n", deviance(m), sigma(m)^2))
