# birthwt.raw (bwt lwt smoke ht ui of MASS::birthwt, blank-separated) and the reference
# regression of regression_run_test.cpp (BirthWeightContinuousAndOrdinalRegressors).
library(MASS)
d <- birthwt[, c("bwt", "lwt", "smoke", "ht", "ui")]
write.table(d, "birthwt.raw", row.names = FALSE, col.names = FALSE)
f <- lm(bwt ~ lwt + smoke + ht + ui, data = d)
print(coef(f), digits = 10)              # 2577.09597313 4.50613352 -242.11282139 -649.09832691 -549.87843293
print(sqrt(diag(vcov(f))), digits = 10)  # 226.7942186 1.660064963 100.1274718 206.3266421 139.4244208
print(summary(f)$r.squared, digits = 10) # 0.1740731033
print(sigma(f)^2, digits = 10)           # 448737.1065; times (189 - 5) / (189 - 1): 439189.508
