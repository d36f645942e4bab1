# The first-order autoregressive model of the dietox fixture: weight ~ week
# with a random intercept and week slope per pig, level-1 covariance
# sigma_squared * rho^|t - t'| over the 12 weeks, by full maximum likelihood.
# The exact likelihood (exact_likelihood.R) of the data as l1.dat holds them,
# maximised with optim from three starts of rho (0, 0.5, 0.9), reaches its
# maximum where Tau is singular (the correlation of intercept and slope 1);
# the same model fitted with Tau = c c' from three starts gives the same
# maximum.  lme with corAR1 stops there with a singular convergence.
#   Rscript reference.R > expected.txt   (in this folder; a few minutes; then
#   het_reference.R, three_level_reference.R and intercept_reference.R add
#   their lines)
source("exact_likelihood.R")
d <- read.table("l1.dat")[, 1:3]
names(d) <- c("pig", "weight", "week")
X <- cbind(1, d$week)
fit_both(d$weight, X, X, d$week, d$pig,
         list(c(log(1), 0, log(0.3), log(10), 0), c(log(0.5), 0.1, log(0.1), log(15), atanh(0.5)),
              c(log(0.5), 0.2, log(0.1), log(15), atanh(0.9))))
