# Wald chi-square of the hypothesis gamma00 = gamma10 = 0 (two unit contrast
# rows) for REACTION = INTRCPT1 + DAYS with a random intercept, full ML.
# Run beside the sleep study's l1.dat: Rscript hypothesis_wald.R
suppressMessages(library(lme4))
d <- read.fwf("l1.dat", widths = c(4, 10, 4), col.names = c("subject", "reaction", "days"))
fit <- lmer(reaction ~ days + (1 | subject), data = d, REML = FALSE)
g <- fixef(fit)
C <- diag(2)
w <- t(C %*% g) %*% solve(C %*% as.matrix(vcov(fit)) %*% t(C)) %*% (C %*% g)
cat(sprintf("gammas %.6f %.6f\nwald %.6f\n", g[1], g[2], w))
