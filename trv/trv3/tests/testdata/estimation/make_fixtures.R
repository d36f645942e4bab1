# Writes pastes.mdm, the three-level MDM file of the estimation tests, and prints
# the reference values they are checked against.
#   pastes.mdm: lme4::Pastes, batch (level 3) / sample (level 2) / 2 records,
#               numeric IDs (batch number, sample number); level-1 variables
#               STRENGTH, ZERO, NEGW, ONE.
# The egsingle runs use the MDM file that TRV3S makes from ../egsingle/eg.mdmt
# (level-1 YEAR, MATH; level-2 FEMALE; level-3 LOWINC, SIZE).
suppressMessages({library(lme4); library(mlmRev); library(sandwich)})

source("write_mdm.R")

options(digits = 10)
# Pastes: balanced nested ANOVA, K = 10 batches, J = 3 casks, n = 2.
p <- Pastes[order(Pastes$batch, Pastes$sample), ]
y <- p$strength; N <- length(y); K <- 10; J <- 3; n <- 2
negw <- rep(1, N); negw[5] <- -1
write_mdm("pastes.mdm", c("STRENGTH", "ZERO", "NEGW", "ONE"), character(0), character(0),
          cbind(y, 0, negw, 1), as.integer(p$sample), as.integer(p$batch), NULL, NULL, TRUE)
ybar <- mean(y); ys <- tapply(y, p$sample, mean); yb <- tapply(y, p$batch, mean)
SSE <- sum((y - ys[as.character(p$sample)])^2)
SSB <- n * sum((ys - yb[substr(names(ys), 1, 1)])^2)
SSA <- J * n * sum((yb - ybar)^2)
s2 <- SSE / (K * J * (n - 1)); l2 <- SSB / (K * (J - 1)); l3 <- SSA / K
cat(sprintf("pastes sigma2 %.6f tau_pi %.6f tau_beta %.6f g000 %.6f se %.6f deviance %.6f\n",
            s2, (l2 - s2) / n, (l3 - l2) / (J * n), ybar, sqrt(l3 / (K * J * n)),
            N * log(2 * pi) + K * J * (n - 1) * log(s2) + K * (J - 1) * log(l2) + K * log(l3) + N))
# Standard errors from the expected information: the lambdas are independent with
# variance 2 lambda^2 / df (df KJ(n-1), K(J-1), K), and the Taus are linear in them.
v1 <- 2 * s2^2 / (K * J * (n - 1)); v2 <- 2 * l2^2 / (K * (J - 1)); v3 <- 2 * l3^2 / K
cat(sprintf("pastes se: sigma2 %.5f tau_pi %.5f tau_beta %.5f\n", sqrt(v1), sqrt(v1 + v2) / n, sqrt(v2 + v3) / (J * n)))
fp <- lmer(strength ~ 1 + (1 | batch) + (1 | sample), data = p, REML = FALSE)
cat(sprintf("pastes lmer: sigma2 %.6f deviance %.6f\n", sigma(fp)^2, deviance(fp)))

# egsingle: math on year, random intercept and slope at child and school level.
eg <- egsingle[order(as.numeric(as.character(egsingle$schoolid)),
                     as.numeric(as.character(egsingle$childid)), egsingle$year), ]
sch <- as.numeric(as.character(eg$schoolid)); chi <- as.numeric(as.character(eg$childid))
d2 <- as.numeric(eg$female[!duplicated(chi)] == "Female")
d3 <- eg$lowinc[!duplicated(sch)]
f <- lmer(math ~ year + (year | schoolid) + (year | schoolid:childid), data = eg, REML = FALSE)
vc <- VarCorr(f)
cat(sprintf("egsingle gamma %.6f %.6f se %.6f %.6f sigma2 %.6f\n", fixef(f)[1], fixef(f)[2],
            sqrt(diag(vcov(f)))[1], sqrt(diag(vcov(f)))[2], sigma(f)^2))
cat("tau_pi", format(c(vc[["schoolid:childid"]]), digits = 8), "\n")
cat("tau_beta", format(c(vc[["schoolid"]]), digits = 8), "\n")
cat(sprintf("egsingle deviance %.6f\n", deviance(f)))
# Least squares of math on year, with the school-clustered sandwich.
l <- lm(math ~ year, data = eg)
rss <- sum(resid(l)^2); Nn <- nrow(eg)
cat(sprintf("ls coef %.6f %.6f sigma2 %.6f deviance %.6f\n", coef(l)[1], coef(l)[2], rss / Nn,
            Nn * (log(6.283185307 * rss / Nn) + 1)))
cat("ls robust se", format(sqrt(diag(vcovCL(l, cluster = ~schoolid, type = "HC0", cadjust = FALSE))), digits = 8), "\n")
cat("ls se", format(sqrt(diag(vcov(l))) * sqrt((Nn - 2) / Nn), digits = 8), "(sigma2 = RSS/N)\n")
# Final estimates: cluster sandwich of the fixed effects from the conditional
# residuals (X_k'(y - Xg - Zb) / sigma^2 per school), and the Wald chi-square of G100.
r <- residuals(f); X <- getME(f, "X"); A <- as.matrix(vcov(f)); M <- matrix(0, 2, 2)
for (k in unique(eg$schoolid)) {
  i <- which(eg$schoolid == k); g <- crossprod(X[i, , drop = FALSE], r[i]) / sigma(f)^2; M <- M + g %*% t(g)
}
cat("final robust se", format(sqrt(diag(A %*% M %*% A)), digits = 8), "\n")
cat(sprintf("chi-square G100 %.4f\n", fixef(f)[2]^2 / vcov(f)[2, 2]))
# Exploratory tables: EB residuals regressed on candidates, centred within schools
# at level 2 (child intercepts on FEMALE), about the grand means at level 3
# (school intercepts on LOWINC).
re2 <- ranef(f)[["schoolid:childid"]]; re3 <- ranef(f)[["schoolid"]]
kid <- data.frame(sch = sch[!duplicated(chi)], chi = chi[!duplicated(chi)], female = d2)
kid$r <- re2[paste(kid$sch, kid$chi, sep = ":"), "(Intercept)"]
cx <- kid$female - ave(kid$female, kid$sch); cy <- kid$r - ave(kid$r, kid$sch)
b2 <- sum(cx * cy) / sum(cx^2)
se2 <- sqrt(((sum(cy^2) - sum(cx^2) * b2^2) / (nrow(kid) - 2)) / sum(cx^2))
u <- re3[as.character(unique(sch)), "(Intercept)"]; x3 <- d3 - mean(d3); uy <- u - mean(u)
b3 <- sum(x3 * uy) / sum(x3^2); se3 <- sqrt((sum(uy^2) / (length(u) - 2)) / sum(x3^2))
cat(sprintf("exploratory level 2: %.4f %.4f t %.3f; level 3: %.5f %.5f t %.3f\n", b2, se2, b2 / se2, b3, se3, b3 / se3))
