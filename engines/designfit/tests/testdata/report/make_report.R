# Writes the fixtures of the report tests and prints the reference values they check.
#   apistrat.dat  stype (E/H/M as 1/2/3) pw ell meals mobility api00 from survey::apistrat
#   popsizes.txt  the population sizes of the three strata (fpc)
#   apiclus1.dat  dnum pw ell meals no yes (sch.wide as the indicators of "No" and "Yes")
#   nhanes.dat    SDMVSTRA SDMVPSU WTMEC2YR no yes race sex from survey::nhanes without missing HI_CHOL
# The Wald statistics are W = b' V^-1 b over the slopes with V = vcov(svyglm) and
# F = ((d - k + 1) / (d k)) W with d = PSUs - strata.
# Usage: Rscript make_report.R   (writes the files beside it)
suppressMessages(library(survey))
data(api)
options(digits = 10)
wald <- function(fit, d) {
  b <- coef(fit)[-1]; V <- vcov(fit)[-1, -1]; k <- length(b)
  W <- drop(t(b) %*% solve(V) %*% b)
  F <- (d - k + 1) / (d * k) * W
  cat("W =", W, " F =", F, " df =", k, d - k + 1, " pF =", pf(F, k, d - k + 1, lower.tail = FALSE),
      " pW =", pchisq(W, k, lower.tail = FALSE), "\n")
}
show <- function(fit) print(cbind(est = coef(fit), se = SE(fit)), digits = 8)

# apistrat: strata, weights, fpc, no clusters
s <- apistrat
s$st <- match(as.character(s$stype), c("E", "H", "M"))
write.table(data.frame(s$st, s$pw, s$ell, s$meals, s$mobility, s$api00), "apistrat.dat",
            quote = FALSE, row.names = FALSE, col.names = FALSE)
writeLines(as.character(sapply(1:3, function(h) unique(s$fpc[s$st == h]))), "popsizes.txt")
ds <- svydesign(ids = ~1, strata = ~stype, weights = ~pw, fpc = ~fpc, data = apistrat)
fs <- svyglm(api00 ~ ell + meals + mobility, design = ds)
cat("apistrat NOR/IDEN\n"); show(fs)
cat("observations", nrow(s), " sum of weights", sum(s$pw), "\n")
wald(fs, nrow(s) - 3)
# survey's regTermTest prints W/k on the fit's residual degrees of freedom: the F above is it times (d - k + 1)/d
rt <- regTermTest(fs, ~ell + meals + mobility)
cat("regTermTest F =", rt$Ftest, " df =", rt$df, rt$ddf, " times (d - k + 1)/d:", rt$Ftest * (nrow(s) - 5) / (nrow(s) - 3), "\n")
g <- glm(api00 ~ ell + meals + mobility, weights = pw, data = apistrat)
r <- residuals(g, type = "response")
mu <- fitted(g)
# -2 log likelihood at phi = 1 with pi in single precision
pi4 <- 3.1415927410125732
cat("-2logL(phi=1) =", sprintf("%.4f", -2 * sum(s$pw * (-0.5 * r^2 - 0.5 * log(2 * pi4)))), "\n")
sigma2 <- sum(s$pw * r^2) / sum(s$pw)
cat("sigma2 =", sigma2, " sigma =", sqrt(sigma2), "\n")
# the six residuals of the export at scale 1 (NOR, identity link): raw, Pearson and deviance
# r sqrt(w), the likelihood residual equal to the standardized ones r sqrt(w) / sqrt(1 - h);
# rows in the design order of the program (by stratum, the file order within a stratum)
h <- hatvalues(g)
pr <- r * sqrt(s$pw)
sp <- pr / sqrt(1 - h)
o <- order(s$st)
write.table(format(data.frame(r, pr, pr, sp, sp, sp)[o, ], digits = 10), "expected_res.txt", quote = FALSE,
            row.names = FALSE, col.names = FALSE)
cat("raw residuals: min", sprintf("%.5f", min(r)), " first", sprintf("%.8g", r[1]), " last",
    sprintf("%.8g", r[length(r)]), "\n")

# apiclus1: one stratum, clusters dnum, BER/LOGIT on sch.wide
c1 <- apiclus1
write.table(data.frame(c1$dnum, c1$pw, c1$ell, c1$meals, as.numeric(c1$sch.wide == "No"),
                       as.numeric(c1$sch.wide == "Yes")), "apiclus1.dat",
            quote = FALSE, row.names = FALSE, col.names = FALSE)
dc <- svydesign(ids = ~dnum, weights = ~pw, data = apiclus1)
fc <- svyglm(I(sch.wide == "Yes") ~ ell + meals, design = dc, family = quasibinomial())
cat("apiclus1 BER/LOGIT\n"); show(fc)
p <- fitted(fc); y <- as.numeric(apiclus1$sch.wide == "Yes")
cat("-2logL =", sprintf("%.4f", -2 * sum(apiclus1$pw * (y * log(p) + (1 - y) * log(1 - p)))), "\n")

# nhanes: strata and PSUs nested, BER/LOGIT with race effect-coded
data(nhanes)
nh <- nhanes[!is.na(nhanes$HI_CHOL), ]
write.table(data.frame(nh$SDMVSTRA, nh$SDMVPSU, nh$WTMEC2YR, 1 - nh$HI_CHOL, nh$HI_CHOL, nh$race,
                       nh$RIAGENDR), "nhanes.dat", quote = FALSE, row.names = FALSE, col.names = FALSE)
nh$race <- factor(nh$race)
contrasts(nh$race) <- contr.sum(4)
dn <- svydesign(ids = ~SDMVPSU, strata = ~SDMVSTRA, weights = ~WTMEC2YR, nest = TRUE, data = nh)
fn <- svyglm(HI_CHOL ~ race + RIAGENDR, design = dn, family = quasibinomial())
cat("nhanes BER/LOGIT\n"); show(fn)
npsu <- nrow(unique(nh[, c("SDMVSTRA", "SDMVPSU")])); nst <- length(unique(nh$SDMVSTRA))
cat("cases", nrow(nh), " PSUs", npsu, " strata", nst, "\n")
wald(fn, npsu - nst)
# the same at the converged estimates (glm's default tolerance leaves the covariance of the
# iterate before the last)
fn <- svyglm(HI_CHOL ~ race + RIAGENDR, design = dn, family = quasibinomial(),
             control = glm.control(epsilon = 1e-14, maxit = 100))
cat("converged:\n"); show(fn)
wald(fn, npsu - nst)

# MASS::housing as the indicator rows of ../glm/housing.dat, cumulative logit with frequencies:
# the residual export holds y - mu of the first two categories; rows 1 and 72 (Sat Low and High
# of the first and the last covariate pattern)
h <- MASS::housing
pr <- MASS::polr(Sat ~ Infl + Type + Cont, weights = Freq, data = h)
p <- fitted(pr)
cat("housing row 1:", format(c(1 - p[1, 1], 0 - p[1, 2]), digits = 10), "\n")
cat("housing row 72:", format(c(0 - p[72, 1], 0 - p[72, 2]), digits = 10), "\n")
