# Data files and reference values of the EM tests on datasets::airquality.
# Run: Rscript make_expected.R (writes air2.dat, air4.dat and prints the expected values).
library(lavaan)
a <- datasets::airquality
write_dat <- function(d, file) {
  d[is.na(d)] <- -9
  write.table(d, file, row.names = FALSE, col.names = FALSE)
}
# Temp and Ozone: the ML estimates in closed form (Temp complete, Ozone regressed on Temp)
write_dat(a[, c("Temp", "Ozone")], "air2.dat")
n <- nrow(a)
cc <- complete.cases(a$Ozone)
sxx <- mean((a$Temp - mean(a$Temp))^2)
fit <- lm(Ozone ~ Temp, data = a[cc, ])
b <- coef(fit)[2]
se2 <- mean(residuals(fit)^2)
m2ll <- n * (log(2 * pi) + log(sxx) + 1) + sum(cc) * (log(2 * pi) + log(se2) + 1)
f <- n / (n - 1)
cat(sprintf("air2_m2ll %.5f\n", m2ll))
cat(sprintf("air2_cov %.5f %.5f %.5f\n", f * sxx, f * b * sxx, f * (se2 + b^2 * sxx)))
# all four columns: lavaan FIML of the saturated model
v <- c("Ozone", "Solar.R", "Wind", "Temp")
write_dat(a[, v], "air4.dat")
d <- a[, v]
model <- paste(combn(v, 2, FUN = function(p) paste(p[1], "~~", p[2])), collapse = "\n")
model <- paste(model, paste(v, "~~", v, collapse = "\n"), sep = "\n")
s <- sem(model, data = d, missing = "ml", meanstructure = TRUE)
S <- lavInspect(s, "implied")$cov[v, v] * f
cat(sprintf("air4_m2ll %.5f\n", -2 * as.numeric(logLik(s))))
cat(sprintf("air4_cov %s\n", paste(sprintf("%.5f", S[lower.tri(S, diag = TRUE)][order(
  row(S)[lower.tri(S, diag = TRUE)], col(S)[lower.tri(S, diag = TRUE)])]), collapse = " ")))
cat(sprintf("air4_missing %.2f\n", 100 * mean(is.na(d))))
# the saturated model fitted by full-information ML: the means and the N-divisor covariances
K <- lavInspect(s, "implied")$cov[v, v]
cat(sprintf("fiml_ph %s\n", paste(sprintf("%.6f", K[lower.tri(K, diag = TRUE)][order(
  row(K)[lower.tri(K, diag = TRUE)], col(K)[lower.tri(K, diag = TRUE)])]), collapse = " ")))
cat(sprintf("fiml_ka %s\n", paste(sprintf("%.6f", lavInspect(s, "implied")$mean[v]), collapse = " ")))
