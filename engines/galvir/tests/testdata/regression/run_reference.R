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
