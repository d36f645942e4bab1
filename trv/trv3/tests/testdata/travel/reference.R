# AER::TravelMode (every third of its 210 travellers in each party size, 72 x 4 modes, grouped by the
# 6 party sizes): the maximum has the traveller variance 0 and the party-size variance 0.039 (glmer's
# Laplace fit; here the model without the traveller effect by 25-point quadrature, exact to the
# printed digits). Prints expected.txt.
d <- read.fwf("l1.dat", widths = c(8, 8, rep(17, 6)), col.names = c("l3", "l2", "y", "air", "train", "bus", "gc", "wt"))
suppressMessages(library(lme4))
full <- glmer(y ~ air + train + bus + gc + wt + (1 | l2) + (1 | l3), data = d, family = binomial,
              control = glmerControl(optimizer = "bobyqa"))
stopifnot(VarCorr(full)$l2[1] < 1e-6)
m <- glmer(y ~ air + train + bus + gc + wt + (1 | l3), data = d, family = binomial, nAGQ = 25)
cat("gamma", sprintf("%.9f", fixef(m)), "\n")
cat("tau_beta", sprintf("%.9f", VarCorr(m)$l3[1]), "\n")
cat("deviance", sprintf("%.9f", -2 * as.numeric(logLik(m))), "\n")
