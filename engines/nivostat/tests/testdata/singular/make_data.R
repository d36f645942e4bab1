# Random intercepts and slopes whose maximum likelihood has them perfectly correlated (a level-2
# covariance matrix of rank 1): 20 groups of 5 records each (one g x y). Rscript make_data.R
# writes slope.dat (seed 4) and block.dat (seed 8) and prints lme4's maxima (ML, a tight
# tolerance), and the deviances of the models without the random intercept and without both:
#   slope.dat  deviance 275.0799198635, Tau 0.1364917 -0.0944233 0.0653209 (packed by rows),
#              correlation -1, sigma2 0.802946; without the intercept's: 278.0865
#   block.dat  deviance 302.4306996632, Tau 0.2338702 -0.1249918 0.06680182, correlation -1,
#              sigma2 1.094754; without both: 304.4458
suppressMessages(library(lme4))
tight <- lmerControl(optimizer = "nloptwrap",
                     optCtrl = list(xtol_abs = 1e-14, ftol_abs = 1e-16, xtol_rel = 1e-14, ftol_rel = 1e-16, maxeval = 1e5))
for (s in c(slope = 4, block = 8)) {
  set.seed(s)
  g <- rep(1:20, each = 5); x <- rep(0:4, 20)
  u0 <- rnorm(20, 0, 0.3); u1 <- -0.2 * u0 + rnorm(20, 0, 0.02)
  y <- 1 + 0.5 * x + u0[g] + u1[g] * x + rnorm(100, 0, 1)
  d <- data.frame(one = 1, g = g, x = x, y = round(y, 4))
  write.table(d, paste0(names(which(c(slope = 4, block = 8) == s)), ".dat"), row.names = FALSE, col.names = FALSE)
  m <- lmer(y ~ x + (x | g), d, REML = FALSE, control = tight)
  vc <- VarCorr(m)$g
  cat("seed", s, "deviance", sprintf("%.10f", deviance(m)), "Tau", vc[1, 1], vc[2, 1], vc[2, 2], "correlation",
      attr(vc, "correlation")[2, 1], "sigma2", sigma(m)^2, "\n")
  cat("  intercept variance held at 0:", deviance(lmer(y ~ x + (0 + x | g), d, REML = FALSE, control = tight)), "\n")
  cat("  both held at 0:", -2 * as.numeric(logLik(lm(y ~ x, d))), "\n")
}
