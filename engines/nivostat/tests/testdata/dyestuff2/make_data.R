# lme4's Dyestuff2 (6 batches of 5 yields) as "one batch y" (dye2.dat) and as "one batch sub y"
# with the yields of a batch in two sub-batches of 3 and 2 (dye3.dat). Every variance of the
# random intercepts has its maximum at 0: the likelihood is that of the model without them, lm's
# (its -2 ln L to 17 digits, and the exact value, for the data in units 1000 times larger and
# smaller too).
library(lme4)
d <- Dyestuff2
write.table(data.frame(1, as.integer(d$Batch), d$Yield), "dye2.dat", row.names = FALSE, col.names = FALSE)
sub <- ifelse((seq_len(nrow(d)) - 1) %% 5 < 3, 1, 2)
write.table(data.frame(1, as.integer(d$Batch), sub, d$Yield), "dye3.dat", row.names = FALSE, col.names = FALSE)
for (k in c(1, 1000, 0.001)) {
  y <- d$Yield * k
  cat(sprintf("units x %g: lm -2 ln L %.17g\n", k, -2 * as.numeric(logLik(lm(y ~ 1)))))
}
m <- lmer(Yield ~ 1 + (1 | Batch), d, REML = FALSE)
cat(sprintf("lmer -2 ln L %.17g, batch variance %g\n", deviance(m), as.data.frame(VarCorr(m))$vcov[1]))
