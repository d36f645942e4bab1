# The peer: glmer(resp ~ age + smoke + (1 | id), nAGQ = k) on geepack::ohio, one untimed
# warm-up fit, then the median of five timed fits (package loading excluded); prints the
# time and the estimates on lines the run script reads. Run: Rscript glmer.R K
suppressMessages({library(geepack); library(lme4)})
k <- as.integer(commandArgs(trailingOnly = TRUE)[1])
data(ohio, package = "geepack")
fit <- function() glmer(resp ~ age + smoke + (1 | id), data = ohio, family = binomial, nAGQ = k)
m <- fit()
t <- replicate(5, system.time(fit())[["elapsed"]])
cat(sprintf("glmer: %.4f\n", median(t)))
b <- fixef(m)
cat(sprintf("estimate G00 %.6f\nestimate G01 %.6f\nestimate G10 %.6f\n", b[["(Intercept)"]], b[["smoke"]], b[["age"]]))
cat(sprintf("estimate tau %.5f\ndeviance %.6f\n", VarCorr(m)$id[1], -2 * as.numeric(logLik(m))))
