# Ultrafiltration rates of 20 dialysers at 7 pressures (nlme::Dialyzer): the
# level-1 and level-2 files of the MDM template (rate and pressure; QB 300 as
# an indicator), and the maxima of rate ~ pressure + (pressure | Subject)
# under REML and ML.  Both lie where Tau is singular (a correlation of -1):
# lme4's deviance function, held there (its last relative Cholesky element
# 0), is maximised with tight tolerances.  Writes expected.txt.
# Run: Rscript make_fixture.R
suppressMessages({library(nlme); library(lme4)})
d <- as.data.frame(Dialyzer)
d$id <- as.integer(as.character(d$Subject))
d <- d[order(d$id, d$index), ]
writeLines(sprintf("%4d%8.3f%7.3f", d$id, d$rate, d$pressure), "l1.dat")
u <- unique(d[, c("id", "QB")])
writeLines(sprintf("%4d%2d", u$id, as.integer(u$QB == "300")), "l2.dat")
out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
for (REML in c(TRUE, FALSE)) {
  fm <- rate ~ pressure + (pressure | Subject)
  f <- lmer(fm, d, REML = REML)
  dev <- lmer(fm, d, REML = REML, devFunOnly = TRUE)
  o <- optim(getME(f, "theta")[1:2], function(t) dev(c(t, 0)), method = "BFGS",
             control = list(reltol = 1e-15, maxit = 1000))
  stopifnot(o$value <= (if (REML) REMLcrit(f) else deviance(f)) + 1e-6)
  tag <- if (REML) "reml" else "ml"
  put(paste0(tag, "_deviance"), o$value)
  # The estimates at that maximum.
  th <- c(o$par, 0)
  g <- lmer(fm, d, REML = REML, start = list(theta = th),
            control = lmerControl(optimizer = NULL))
  s2 <- sigma(g)^2
  L <- matrix(c(th[1], th[2], 0, th[3]), 2)
  tau <- s2 * L %*% t(L)
  put(paste0(tag, "_tau00"), tau[1, 1])
  put(paste0(tag, "_tau10"), tau[2, 1])
  put(paste0(tag, "_tau11"), tau[2, 2])
  put(paste0(tag, "_sigma2"), s2)
  put(paste0(tag, "_g00"), fixef(g)[1])
  put(paste0(tag, "_g10"), fixef(g)[2])
}
writeLines(out, "expected.txt")
