# Reference values of the censored regression tests (regression_test.cpp): writes the AER::Affairs
# variables to affairs.csv and prints the tobit fits (censored at 0 and 12) with and without covariates.
library(AER)
data(Affairs)
d <- Affairs[, c("affairs", "age", "yearsmarried", "religiousness", "rating")]
write.csv(d, "affairs.csv", row.names = FALSE)
show <- function(label, x) cat(label, "=", paste(sprintf("%.10g", x), collapse = ", "), "\n")
f1 <- tobit(affairs ~ age + yearsmarried + religiousness + rating, left = 0, right = 12, data = d)
f0 <- tobit(affairs ~ 1, left = 0, right = 12, data = d)
unc <- sum(d$affairs > 0 & d$affairs < 12)
cat("n =", nrow(d), " at 0:", sum(d$affairs == 0), " at 12:", sum(d$affairs == 12), " uncensored:", unc, "\n")
show("coef (intercept first)", coef(f1)); show("se", sqrt(diag(vcov(f1)))[1:5])
show("sigma", f1$scale); show("sigma se (delta)", f1$scale * sqrt(vcov(f1)[6, 6]))
show("-2lnL", -2 * logLik(f1)); show("-2lnL without covariates", -2 * logLik(f0))
show("k=0 mean, sd", c(coef(f0), f0$scale))
# the likelihood without the constant of the normal density of the uncensored cases
show("-2lnL less unc*ln(2pi)", -2 * logLik(f1) - unc * log(2 * pi))
