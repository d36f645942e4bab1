# Bitterness of wine (ordinal::wine): 72 ratings in 5 categories by 9
# judges, temperature (warm = 1) and contact (yes = 1).  Writes the level-1
# and level-2 files of the MDM template and the expected values of the
# cumulative-logit model with a random intercept per judge, fitted by the
# Laplace approximation (clmm) and by 25-point adaptive quadrature (clmm2).
# The engine's parameters: intercept theta_1, THOLDk theta_k - theta_1,
# slopes -beta (logit P(Y <= k) = theta_k - x'beta - u_j).
# Run: Rscript make_fixture.R
suppressMessages(library(ordinal))
d <- wine
d$rating <- as.integer(d$rating)
d$warm <- as.integer(d$temp == "warm")
d$cont <- as.integer(d$contact == "yes")
d$judge <- as.integer(d$judge)
d <- d[order(d$judge, seq_len(nrow(d))), ]
writeLines(sprintf("%4d%2d%2d%2d", d$judge, d$rating, d$warm, d$cont), "l1.dat")
writeLines(sprintf("%4d%4.1f", sort(unique(d$judge)), 1.0), "l2.dat")
out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
fit <- clmm(factor(rating) ~ warm + cont + (1 | judge), data = d, nAGQ = 1)
th <- fit$alpha; b <- fit$beta
put("laplace_intercept", th[1])
for (k in 2:4) put(sprintf("laplace_thold%d", k), th[k] - th[1])
put("laplace_warm", -b[["warm"]]); put("laplace_cont", -b[["cont"]])
put("laplace_tau", as.numeric(VarCorr(fit)$judge))
put("laplace_deviance", -2 * as.numeric(logLik(fit)))
se <- sqrt(diag(vcov(fit)))
put("laplace_se_warm", se[["warm"]]); put("laplace_se_cont", se[["cont"]])
q <- clmm2(factor(rating) ~ warm + cont, random = factor(judge), data = d, Hess = TRUE, nAGQ = 25)
put("agq_warm", -q$beta[["warm"]]); put("agq_cont", -q$beta[["cont"]])
put("agq_tau", q$stDev^2)
put("cases", nrow(d))
writeLines(out, "expected.txt")
