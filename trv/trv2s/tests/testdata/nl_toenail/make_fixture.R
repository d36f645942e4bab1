# Toenail infections of 294 patients at up to 7 visits (HSAUR3::toenail): the
# level-1 and level-2 files of the MDM template (moderate or severe
# onycholysis as 0/1 and the time in months; terbinafine as 0/1).  A
# Bernoulli model with a random intercept and a random slope of time, whose
# quasi-likelihood iterations diverge (at lme4's Laplace maximum of
# y ~ time * trt + (time | id) the intercept variance is 549 on the logit
# scale, the slope variance 14.7).
# Run: Rscript make_fixture.R
suppressMessages(library(HSAUR3))
d <- toenail
d$id <- as.integer(d$patientID)
d$y <- as.integer(d$outcome == "moderate or severe")
d$trt <- as.integer(d$treatment == "terbinafine")
d <- d[order(d$id, d$visit), ]
writeLines(sprintf("%4d%2d%8.4f", d$id, d$y, d$time), "l1.dat")
u <- unique(d[, c("id", "trt")])
writeLines(sprintf("%4d%2d", u$id, u$trt), "l2.dat")
