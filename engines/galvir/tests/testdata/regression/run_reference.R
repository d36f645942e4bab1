# Data of the whole-run regression tests (regression_test.cpp): mtcars MPG WT HP and
# CigarettesSW 1995 LPACKS LPRICE TDIFF as raw data files; the expected estimates are those of
# engines/shared/tests/testdata/regression/regression_reference.R (lm, AER::ivreg).
library(AER)
write.table(mtcars[, c("mpg", "wt", "hp")], "mtcars.raw", row.names = FALSE, col.names = FALSE)
data(CigarettesSW)
c95 <- subset(CigarettesSW, year == "1995")
e <- with(c95, data.frame(log(packs), log(price / cpi), (taxs - tax) / cpi))
write.table(format(e, digits = 15), "cig.raw", row.names = FALSE, col.names = FALSE, quote = FALSE)
# the cases of ordinal_reference.R and censored_reference.R without their header lines
for (f in c("survey", "affairs")) {
  d <- read.csv(paste0(f, ".csv"))
  write.table(format(d, digits = 15), paste0(f, ".raw"), row.names = FALSE, col.names = FALSE, quote = FALSE)
}
# RES=E of the mtcars line: the residuals' variance (divisor N - 1), their covariances with the
# regressors (0) and with MPG
e <- resid(lm(mpg ~ wt + hp, data = mtcars))
cat("var e =", var(e), " sd e =", sd(e), " cov e mpg =", cov(e, mtcars$mpg), " range =", range(e), "\n")
# CR WT HP ON MPG (neither variable censored): least squares, error sd of ML (divisor N), the
# residual correlation mean(e1 e2)/(s1 s2) (the ML rho when the margins are held fixed), and the
# moments B Sxx B' + residual covariances, B Sxx
m1 <- lm(wt ~ mpg, mtcars); m2 <- lm(hp ~ mpg, mtcars)
e1 <- resid(m1); e2 <- resid(m2); s1 <- sqrt(mean(e1^2)); s2 <- sqrt(mean(e2^2)); r <- mean(e1 * e2) / (s1 * s2)
b1 <- coef(m1)[2]; b2 <- coef(m2)[2]; v <- var(mtcars$mpg)
cat("rho", r, "cov", s1^2, s1 * s2 * r, s2^2, "\n")
cat("S WT WT", b1^2 * v + s1^2, "WT HP", b1 * b2 * v + s1 * s2 * r, "HP HP", b2^2 * v + s2^2,
    "WT MPG", b1 * v, "HP MPG", b2 * v, "\n")
# PR SMOKE ON PULSE AGE with AP (survey.raw holds PULSE and AGE centred): polr rescaled so that
# the first two thresholds are 0 and 1: third threshold, intercept -zeta1 s and slopes s b,
# s = 1/(zeta2 - zeta1)
library(MASS)
sv <- na.omit(survey[, c("Smoke", "Pulse", "Age")])
sm <- factor(sv$Smoke, levels = c("Never", "Occas", "Regul", "Heavy"), ordered = TRUE)
pc <- sv$Pulse - mean(sv$Pulse); ac <- sv$Age - mean(sv$Age)
p <- polr(sm ~ pc + ac, method = "probit")
s <- 1 / (p$zeta[2] - p$zeta[1])
cat("tau3", (p$zeta[3] - p$zeta[1]) * s, "intercept", -p$zeta[1] * s, "slopes", coef(p) * s, "\n")
