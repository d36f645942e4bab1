# Reference values of the engine runs on the wizards' command files (wizard_syntax_test.cpp);
# DesignFit codes a categorical covariate by deviations, the last category at -1 (contr.sum).
suppressMessages({library(lme4); library(survey)})
d <- read.csv("school.csv")
m <- lmer(y ~ x + (1 + x | school), data = d, REML = FALSE)
cat(sprintf("school deviance %.4f fixed %.5f %.5f\n", -2 * as.numeric(logLik(m)), fixef(m)[1], fixef(m)[2]))
c <- read.csv("counts.csv")
c$region <- factor(c$region)
contrasts(c$region) <- contr.sum(3)
des <- svydesign(ids = ~psu, strata = ~str, weights = ~w, data = c)
g <- svyglm(count ~ age + region + offset(logt), design = des, family = poisson)
cat("counts coef", sprintf("%.5f", coef(g)), "\n")
cat("counts se", sprintf("%.5f", SE(g)), "\n")
l <- lm(count ~ age + region, data = c)  # the wizard's normal model: the residual variance
cat("counts lm coef", sprintf("%.5f", coef(l)), "\n")
cat("counts lm se", sprintf("%.5f", summary(l)$coefficients[, 2]), "\n")
# Printed (the values in wizards_test.cpp):
# school deviance 233.5257 fixed 1.69660 0.51141
# counts coef -1.43238 0.02790 0.09953 0.34264
# counts se 0.25226 0.00799 0.07559 0.10580
# counts lm coef 0.41823 0.05020 0.16487 0.82851
# counts lm se 0.86675 0.02079 0.31120 0.32432
s <- read.csv("slope.csv")  # make_slope.py
m <- lmer(y ~ x + (1 + x | school), data = s, REML = FALSE)
cat(sprintf("slope deviance %.4f fixed %.5f %.5f\n", -2 * as.numeric(logLik(m)), fixef(m)[1], fixef(m)[2]))
# slope deviance 360.0024 fixed 1.61206 0.46924
# The MAP stage's solution on growth.csv (sex left out), its fixed point by
# engines/nivostat/tests/testdata/logis/map_fixed_point.R growth.csv child age height:
#   beta 174.6853525 1.959937001 0.3211840503, sigma2 1.248488893,
#   Phi 31.74501111 0.2659989057 0.09156629214 -0.04934830648 0.00864228528 0.001297374521 (packed by rows)
