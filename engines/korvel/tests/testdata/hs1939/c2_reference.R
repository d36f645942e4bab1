# C2 of the three-factor model of hs1939 (the model file ../hostile/listing_is_msf/hs1939.MSF):
# lavaan's residual-based statistic with the normal-theory weight at the fitted matrix,
# test = "browne.residual.nt.model" (81.0973925792).
# Run from this folder: Rscript c2_reference.R
library(lavaan)
d <- read.table("../hostile/report_cannot_be_written/hs1939.dat")
names(d) <- paste0("X", 1:9)
m <- "v =~ X1 + X2 + X3\nt =~ X4 + X5 + X6\ns =~ X7 + X8 + X9"
fit <- cfa(m, sample.cov = cov(d), sample.nobs = 301, likelihood = "wishart")
print(lavTest(fit, test = "browne.residual.nt.model")$stat, digits = 12)
