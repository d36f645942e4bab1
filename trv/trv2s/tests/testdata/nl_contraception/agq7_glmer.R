# Adaptive Gauss-Hermite quadrature with 7 nodes and a random intercept per district:
# glmer(use ~ urban + age + (1 | district), nAGQ = 7) on the fixture's data, its optimum polished
# with tight tolerances (age in other units has the same optimum, its coefficient divided by the
# factor).  Writes expected_agq7.txt.
# Run: Rscript agq7_glmer.R
suppressMessages(library(lme4))
raw <- read.fwf("l1.dat", widths = c(4, 2, 2, 10), col.names = c("district", "use", "urban", "age"))
raw$district <- factor(raw$district)
fit <- glmer(use ~ urban + age + (1 | district), data = raw, family = binomial, nAGQ = 7,
             control = glmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 2e-3, rhoend = 1e-12, maxfun = 1e5),
                                    tolPwrss = 1e-12))
fe <- fixef(fit)
se <- sqrt(diag(as.matrix(vcov(fit))))
out <- c("# name value (agq7_glmer.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
for (k in 1:3) put(paste0("agq7_gamma", k - 1), fe[k])
for (k in 1:3) put(paste0("agq7_se", k - 1), se[k])
put("agq7_tau", as.numeric(VarCorr(fit)$district[1, 1]))
put("agq7_loglik", as.numeric(logLik(fit)))
writeLines(out, "expected_agq7.txt")
