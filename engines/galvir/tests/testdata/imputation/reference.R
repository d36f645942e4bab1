# Reference values of the imputation tests: the airquality data (Ozone, Solar.R, Wind, Temp;
# NA written as -999999) and the ML estimates of their means and covariances from incomplete
# data by a saturated model with missing = "ml".
suppressMessages(library(lavaan))
d <- datasets::airquality[, c("Ozone", "Solar.R", "Wind", "Temp")]
out <- d
out[is.na(out)] <- -999999
write.table(out, "airquality.dat", row.names = FALSE, col.names = FALSE)
model <- "
Ozone ~~ Solar.R + Wind + Temp
Solar.R ~~ Wind + Temp
Wind ~~ Temp
"
fit <- sem(model, data = d, missing = "ml", meanstructure = TRUE)
h1 <- lavInspect(fit, "h1")
n <- nrow(d)
patterns <- unique(apply(is.na(d), 1, paste, collapse = ""))
cat(sprintf("patterns %d\n", length(patterns)))
cat(sprintf("missing_percent %.6f\n", 100 * mean(is.na(d))))
cat(sprintf("mean %s %.6f\n", names(h1$mean), h1$mean), sep = "")
S <- h1$cov * n / (n - 1)
for (i in 1:4) for (j in 1:i) cat(sprintf("cov %d %d %.6f\n", i, j, S[i, j]))
cat(sprintf("m2lnl %.6f\n", -2 * fitMeasures(fit, "unrestricted.logl")))
# Single imputation from the EM estimates: the conditional mean of each missing value, rounded
# (halves away from zero) into the observed range for the whole-numbered variables.
mu <- h1$mean
rnd <- function(x) sign(x) * floor(abs(x) + 0.5)
for (i in c(5, 6, 10, 11, 27, 150)) {
  x <- unlist(d[i, ])
  m <- is.na(x)
  v <- mu[m] + S[m, !m, drop = FALSE] %*% solve(S[!m, !m]) %*% (x[!m] - mu[!m])
  for (k in seq_along(v)) {
    j <- which(m)[k]
    r <- v[k]
    if (j != 3) r <- min(max(rnd(r), min(d[, j], na.rm = TRUE)), max(d[, j], na.rm = TRUE))
    cat(sprintf("imputed case %d var %d %.6f (conditional mean %.6f)\n", i, j, r, v[k]))
  }
}
