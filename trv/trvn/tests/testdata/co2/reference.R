# References of the CO2 fixture (the data as l1.dat, l1_3.dat hold them; LC
# centred on its grand mean, as the models' LC,2 does), by full maximum
# likelihood.  Prints expected.txt.
#   Rscript reference.R > expected.txt   (in this folder)
# TRVN: UP on LC with QUEBEC and CHILLED on the intercept and a variance of
# its own for each of the seven occasions (nlme varIdent): with a random
# intercept and LC slope the maximum is interior; with a random intercept alone too.
library(nlme)
library(lme4)
ctl <- lmeControl(maxIter = 1000, msMaxIter = 1000, msMaxEval = 5000, opt = "optim", msTol = 1e-14,
                  tolerance = 1e-12, returnObject = TRUE)
d <- read.table("l1.dat")[, 1:3]
names(d) <- c("plant", "up", "lc")
d$lc <- d$lc - mean(d$lc)
d$occ <- factor(round(d$lc, 6))
p <- read.table("l2.dat", col.names = c("plant", "quebec", "chilled"))
d <- merge(d, p, by = "plant", sort = FALSE)
f <- function(key, x) cat(key, paste(sprintf("%.6f", x), collapse = " "), "\n")
het <- lme(up ~ lc + quebec + chilled, random = ~ lc | plant, weights = varIdent(form = ~ 1 | occ), data = d,
           method = "ML", control = ctl)
s <- het$sigma^2 * coef(het$modelStruct$varStruct, unconstrained = FALSE, allCoef = TRUE)^2
s <- s[order(as.numeric(names(s)))]
tau <- getVarCov(het)
f("het_deviance", -2 * logLik(het))
f("het_tau", c(tau[1, 1], tau[2, 1], tau[2, 2]))
f("het_sigma2", s)
int <- lme(up ~ lc + quebec + chilled, random = ~ 1 | plant, weights = varIdent(form = ~ 1 | occ), data = d,
           method = "ML", control = ctl)
f("het_intercept_deviance", -2 * logLik(int))
# The unrestricted model: the seven occasions of a plant with a free
# covariance matrix (nlme gls, corSymm with varIdent).
d$t <- as.integer(d$occ)
un <- gls(up ~ lc + quebec + chilled, correlation = corSymm(form = ~ t | plant), weights = varIdent(form = ~ 1 | occ),
          data = d[order(d$plant, d$lc), ], method = "ML",
          control = glsControl(maxIter = 1000, msMaxIter = 1000, opt = "optim", msTol = 1e-14, tolerance = 1e-12,
                               returnObject = TRUE))
f("unrestricted_deviance", -2 * logLik(un))
# TRVN2: plants within the four Type x Treatment groups, a random intercept
# and LC slope per plant; a random intercept per group (Tau(pi) of rank 1 at
# the maximum), or a random intercept and LC slope per group (rank 1 at both
# levels).
d3 <- read.table("l1_3.dat")[, 1:4]
names(d3) <- c("grp", "plant", "up", "lc")
d3$lc <- d3$lc - mean(d3$lc)
tight <- lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12, maxfun = 1e5))
m1 <- lmer(up ~ lc + (lc | plant) + (1 | grp), data = d3, REML = FALSE, control = tight)
f("three_pi_deviance", -2 * logLik(m1))
v <- VarCorr(m1)
f("three_pi_tau_pi", c(v$plant[1, 1], v$plant[2, 1], v$plant[2, 2]))
f("three_pi_tau_beta", v$grp[1, 1])
f("three_pi_sigma2", sigma(m1)^2)
m2 <- lmer(up ~ lc + (lc | plant) + (lc | grp), data = d3, REML = FALSE, control = tight)
f("three_both_deviance", -2 * logLik(m2))
v <- VarCorr(m2)
f("three_both_tau_pi", c(v$plant[1, 1], v$plant[2, 1], v$plant[2, 2]))
f("three_both_tau_beta", c(v$grp[1, 1], v$grp[2, 1], v$grp[2, 2]))
f("three_both_sigma2", sigma(m2)^2)
# The first with a level-1 variance of its own for each occasion (nlme
# varIdent): an interior maximum.
d3$occ <- factor(round(d3$lc, 6))
h3 <- lme(up ~ lc, random = list(grp = ~ 1, plant = ~ lc), weights = varIdent(form = ~ 1 | occ), data = d3,
          method = "ML", control = lmeControl(maxIter = 1000, msMaxIter = 1000, msMaxEval = 5000, opt = "nlminb",
                                              returnObject = TRUE))
f("three_pi_het_deviance", -2 * logLik(h3))
