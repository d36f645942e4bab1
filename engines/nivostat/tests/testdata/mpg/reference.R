# The mpg fixture (ggplot2::mpg: hwy ~ displ + yr08, manufacturer and model as levels 3 and 2) as
# "one man mod displ yr08 hwy", and lme4's maximum likelihood fits of the three-level models:
# random intercept and displ slope at both levels, and random intercepts only; and the two-level
# model (mod alone) with a random intercept and displ slope.
library(lme4)
d <- read.table("mpg.dat", col.names = c("one", "man", "mod", "displ", "yr08", "hwy"))
slope <- lmer(hwy ~ displ + yr08 + (1 + displ | man) + (1 + displ | man:mod), d, REML = FALSE,
              control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 0.1, rhoend = 1e-12, maxfun = 1e5)))
cat(sprintf("slopes: deviance %.10f\n", deviance(slope)))
print(fixef(slope), digits = 10)
vc <- as.data.frame(VarCorr(slope))
print(vc[, c("grp", "var1", "var2", "vcov")], digits = 10)
icpt <- lmer(hwy ~ displ + yr08 + (1 | man) + (1 | man:mod), d, REML = FALSE,
             control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 0.1, rhoend = 1e-12, maxfun = 1e5)))
cat(sprintf("intercepts: deviance %.10f\n", deviance(icpt)))
print(fixef(icpt), digits = 10)
print(as.data.frame(VarCorr(icpt))[, c("grp", "vcov")], digits = 10)
two <- lmer(hwy ~ displ + yr08 + (1 + displ | mod), d, REML = FALSE,
             control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 0.1, rhoend = 1e-12, maxfun = 1e5)))
cat(sprintf("two levels: deviance %.10f\n", deviance(two)))
print(fixef(two), digits = 10)
print(as.data.frame(VarCorr(two))[, c("grp", "var1", "var2", "vcov")], digits = 10)
