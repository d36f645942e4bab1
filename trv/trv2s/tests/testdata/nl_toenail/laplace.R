# lme4's Laplace maximum of y ~ trt * time + (time | id) on the toenail data
# (HSAUR3::toenail, coded as in make_fixture.R): bobyqa, then Nelder-Mead
# from its point with tight tolerances.  The maximum is flat: the second fit
# moves the intercept variance from 544.4 to 549.0 and the deviance by 1.2e-3.
# Result: gamma -9.375086 0.024742 -0.298428 -0.457034 (intercept, trt,
# time, trt:time); Tau 548.998, -78.471, 14.7169; deviance 982.63066.
# lme4's modes are settled less tightly than the quadrature stage's: its
# deviance function at this point gives 982.63107, so the deviance agrees to
# about 5e-4 only.
# Run: Rscript laplace.R
suppressMessages({library(HSAUR3); library(lme4)})
d <- toenail
d$id <- as.integer(d$patientID)
d$y <- as.integer(d$outcome == "moderate or severe")
d$trt <- as.integer(d$treatment == "terbinafine")
f <- glmer(y ~ trt + time + time:trt + (time | id), data = d, family = binomial, nAGQ = 1,
           control = glmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5, rhobeg = 1e-3, rhoend = 1e-12)))
f <- update(f, start = getME(f, c("theta", "fixef")),
            control = glmerControl(optimizer = "Nelder_Mead",
                                   optCtrl = list(maxfun = 1e5, FtolAbs = 1e-14, FtolRel = 1e-15, XtolRel = 1e-12)))
print(fixef(f), digits = 10)
print(VarCorr(f)$id[, ], digits = 10)
cat(sprintf("deviance %.6f\n", -2 * as.numeric(logLik(f))))
