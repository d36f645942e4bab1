# Chick weights (datasets::ChickWeight, 50 chicks, 578 weighings): the
# level-1 and level-2 files of the MDM template, and the maximum of the
# REML criterion of weight ~ Time + (Time | Chick), whose intercept and
# slope are nearly collinear across chicks (correlation -0.95): lme4's
# criterion, maximised over the relative Cholesky factor by bobyqa and then
# Newton steps with numerical derivatives.  Near the maximum the criterion
# changes by less than 1e-9 over 1e-3 of the intercept variance; lme4's
# default fit stops 3e-3 from it.  Writes expected.txt.
# Run: Rscript make_fixture.R
suppressMessages({library(lme4); library(numDeriv)})
d <- ChickWeight
d$id <- as.integer(as.character(d$Chick))
d <- d[order(d$id, d$Time), ]
writeLines(sprintf("%4d%6.0f%4.0f", d$id, d$weight, d$Time), "l1.dat")
writeLines(sprintf("%4d%4.1f", sort(unique(d$id)), 1.0), "l2.dat")
form <- weight ~ Time + (Time | Chick)
dev <- lmer(form, d, REML = TRUE, devFunOnly = TRUE)
f <- lmer(form, d, REML = TRUE, control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 1e-4, rhoend = 1e-14)))
th <- getME(f, "theta")
for (i in 1:4) th <- th - solve(hessian(dev, th), grad(dev, th))
lf <- lFormula(form, d, REML = TRUE)
criterion <- dev(th)
f <- mkMerMod(environment(dev), list(par = th, fval = criterion, conv = 0), lf$reTrms, fr = lf$fr)
out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
v <- VarCorr(f)$Chick
put("reml_tau00", v[1, 1]); put("reml_tau10", v[2, 1]); put("reml_tau11", v[2, 2])
put("reml_sigma2", sigma(f)^2)
for (k in 1:2) put(paste0("reml_gamma", k - 1), fixef(f)[k])
put("reml_deviance", criterion)
writeLines(out, "expected.txt")
