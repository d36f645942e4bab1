# The homogeneous model of the three-level dietox fixture (pigs within
# litters): weight ~ week + start with a random intercept and week slope per
# pig and a random intercept per litter, by full maximum likelihood: lme4's
# fit of the data as l1_3.dat and l2_3.dat hold them, converged tightly and
# then carried by Newton steps on the profiled deviance (its derivatives by
# central differences), which the optimiser, seeing only the deviance,
# leaves about 1e-6 short in the intercept.  Prints the lines three_* of
# expected.txt.
#   Rscript three_level_reference.R >> expected.txt   (in this folder)
suppressMessages(library(lme4))
w <- read.table("l1_3.dat")[, 1:4]
names(w) <- c("litter", "pig", "weight", "week")
s <- read.table("l2_3.dat", col.names = c("litter", "pig", "start"))
w <- merge(w, s)
f <- lmer(weight ~ week + start + (week | litter:pig) + (1 | litter), w, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12, maxfun = 1e5)))
dev <- update(f, devFunOnly = TRUE)
theta <- getME(f, "theta")
for (k in 1:3) {
  g <- sapply(seq_along(theta), function(i) {
    e <- replace(0 * theta, i, 1e-5)
    (dev(theta + e) - dev(theta - e)) / 2e-5
  })
  theta <- theta - solve(optimHess(theta, dev, control = list(ndeps = rep(1e-4, length(theta)))), g)
}
f <- update(f, start = list(theta = theta), control = lmerControl(optimizer = NULL))
put <- function(name, x) cat(name, sprintf("%.7f", x), "\n")
put("three_gamma", fixef(f)[c(1, 3, 2)])
put("three_tau_beta", VarCorr(f)[["litter"]][1])
put("three_sigma2", sigma(f)^2)
put("three_deviance", deviance(f))
