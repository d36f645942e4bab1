# Birth weights of 322 rat pups in 27 litters (nlme::RatPupWeight): the
# level-1 and level-2 files of the MDM template (weight, a female indicator;
# litter size and the low- and high-dose indicators), and the fits of
# weight ~ female + Lsize + low + high + (female | Litter).  The REML maximum
# lies inside (a correlation of -0.994); the ML maximum where Tau is singular
# (a correlation of -1): lme4's deviance function, held there, is maximised
# with tight tolerances.  Writes expected.txt.
# Run: Rscript make_fixture.R
suppressMessages({library(nlme); library(lme4)})
d <- as.data.frame(RatPupWeight)
d$id <- as.integer(as.character(d$Litter))
d$female <- as.integer(d$sex == "Female")
d$low <- as.integer(d$Treatment == "Low")
d$high <- as.integer(d$Treatment == "High")
d <- d[order(d$id), ]
writeLines(sprintf("%4d%6.2f%2d", d$id, d$weight, d$female), "l1.dat")
u <- unique(d[, c("id", "Lsize", "low", "high")])
writeLines(sprintf("%4d%3d%2d%2d", u$id, as.integer(u$Lsize), u$low, u$high), "l2.dat")
out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
fm <- weight ~ female + Lsize + low + high + (female | id)
ctl <- lmerControl(optCtrl = list(xtol_abs = 1e-12, ftol_abs = 1e-14))
f <- lmer(fm, d, REML = TRUE, control = ctl)
put("reml_deviance", REMLcrit(f))
put("reml_g00", fixef(f)[1])
m <- lmer(fm, d, REML = FALSE)
dev <- lmer(fm, d, REML = FALSE, devFunOnly = TRUE)
o <- optim(getME(m, "theta")[1:2], function(t) dev(c(t, 0)), method = "BFGS",
           control = list(reltol = 1e-15, maxit = 1000))
stopifnot(o$value <= deviance(m) + 1e-6)
put("ml_deviance", o$value)
g <- lmer(fm, d, REML = FALSE, start = list(theta = c(o$par, 0)), control = lmerControl(optimizer = NULL))
put("ml_g00", fixef(g)[1])
put("ml_sigma2", sigma(g)^2)
writeLines(out, "expected.txt")
