# The first-order autoregressive model of the sleepstudy fixture (reaction ~
# days, a random intercept and days slope per person, sigma_squared *
# rho^|t - t'| over the ten days) by full maximum likelihood: the exact
# likelihood (../dietox/exact_likelihood.R) of the data as l1.dat holds
# them, maximised with optim from three starts of rho (0, 0.5, 0.9), rises
# to its maximum where Tau is singular; the fit with Tau = c c' gives it.
#   Rscript ar1_reference.R > ar1_expected.txt   (in this folder)
source("../dietox/exact_likelihood.R")
d <- read.table("l1.dat")[, 1:3]
names(d) <- c("id", "reaction", "days")
X <- cbind(1, d$days)
fit_both(d$reaction, X, X, d$days, d$id,
         list(c(log(1), 0, log(0.2), log(600), 0), c(log(1), 0.1, log(0.2), log(600), atanh(0.5)),
              c(log(1), 0.1, log(0.2), log(600), atanh(0.9))))
