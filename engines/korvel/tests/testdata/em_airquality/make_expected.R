# Data files and reference values of the EM tests on datasets::airquality.
# Run: Rscript make_expected.R > expected.txt (also writes air2.dat, air4.dat and air2groups.dat).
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
# two groups: the cases with Temp and Ozone (complete, ML moments in closed form), then all
# cases (fiml_groups.ks8 reads both from air2groups.dat)
cc2 <- a[complete.cases(a$Ozone), c("Temp", "Ozone")]
write_dat(rbind(cc2, a[, c("Temp", "Ozone")]), "air2groups.dat")
n1 <- nrow(cc2)
S1 <- cov(cc2) * (n1 - 1) / n1
m2ll1 <- n1 * (2 * log(2 * pi) + log(det(S1)) + 2)
cat(sprintf("groups_n1 %d\n", n1))
cat(sprintf("groups_m2ll %.5f\n", m2ll1 + m2ll))
cat(sprintf("groups_ph1 %.6f %.6f %.6f\n", S1[1, 1], S1[2, 1], S1[2, 2]))
