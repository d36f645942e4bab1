# The ML fit of Reaction ~ Days + (Days | Subject), Days centred on its mean, with Days times
# 1000 (l1_days1000.dat) and 0.001 (l1_days0001.dat): a change of the unit of Days leaves the
# maximum's deviance and intercept as they are and scales the slope by 1/k and its variance by
# 1/k^2; lme4 fitted in the original unit gives them (fitted on the scaled data directly it stops
# short of the maximum at x1000).  Rscript units.R > units_expected.txt
suppressMessages(library(lme4))
d <- read.fwf("l1.dat", widths = c(4, 10, 4), col.names = c("subject", "reaction", "days"))
d$days <- d$days - mean(d$days)
m <- lmer(reaction ~ days + (days | subject), data = d, REML = FALSE,
          control = lmerControl(optCtrl = list(ftol_abs = 1e-14, xtol_abs = 1e-12)))
for (k in c(1000, 0.001)) {
  cat(sprintf("k %g deviance %.6f gamma0 %.6f gamma1 %.9g tau11 %.9g\n", k, deviance(m), fixef(m)[1],
              fixef(m)[2] / k, VarCorr(m)$subject[2, 2] / k^2))
}
