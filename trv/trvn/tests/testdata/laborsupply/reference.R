# The first-order autoregressive model of the laborsupply fixture: log hours
# ~ t + kids with a random intercept and t slope per man, level-1 covariance
# sigma_squared * rho^|t - t'| over the ten years, by full maximum
# likelihood.  The exact likelihood (../dietox/exact_likelihood.R) of the
# data as l1.dat holds them, maximised with optim from three starts of rho
# (0, 0.5, 0.9), reaches its maximum where Tau is singular (the correlation
# of intercept and slope 1); the fit with Tau = c c' gives the same maximum.
#   Rscript reference.R > expected.txt   (in this folder; a few minutes)
source("../dietox/exact_likelihood.R")
d <- read.table("l1.dat")[, 1:4]
names(d) <- c("id", "lnhr", "t", "kids")
fit_both(d$lnhr, cbind(1, d$t, d$kids), cbind(1, d$t), d$t, d$id,
         list(c(log(0.1), 0, log(0.01), log(0.05), 0), c(log(0.3), 0.01, log(0.03), log(0.05), atanh(0.5)),
              c(log(0.5), 0, log(0.05), log(0.05), atanh(0.9))))
