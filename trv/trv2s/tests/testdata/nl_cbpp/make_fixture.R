# Contagious bovine pleuropneumonia (lme4::cbpp): writes the level-1 and
# level-2 files of the MDM template and the expected values of the binomial
# PQL fit with a random intercept per herd.  Run: Rscript make_fixture.R
suppressMessages({library(lme4); library(MASS)})
d <- cbpp
d$herd <- as.integer(as.character(d$herd))
d <- d[order(d$herd), ]
p <- as.integer(d$period)
writeLines(sprintf("%4d%4d%4d%2d%2d%2d", d$herd, d$incidence, d$size, as.integer(p == 2), as.integer(p == 3),
                   as.integer(p == 4)), "l1.dat")
writeLines(sprintf("%4d%4.1f", sort(unique(d$herd)), 1.0), "l2.dat")
fit <- glmmPQL(cbind(incidence, size - incidence) ~ period, ~1 | herd, binomial, data = d, niter = 100,
               verbose = FALSE)
out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
fe <- nlme::fixef(fit)
for (k in 1:4) put(paste0("pql_gamma", k - 1), fe[k])
vc <- nlme::VarCorr(fit)
put("pql_tau", as.numeric(vc[1, 1]))
put("pql_sigma2", as.numeric(vc[2, 1]))
writeLines(out, "expected.txt")
