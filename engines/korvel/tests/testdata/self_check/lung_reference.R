# References of the base "FIML of observed variables" of the self-check table (lung_fiml.ks8):
# two Karnofsky scores of the 228 patients of survival::lung regressed on age, weight loss and
# meal calories (the second score without calories), with values missing in seven patterns
# (code -9). lavaan's full-information fit (missing = "ml", fixed.x = FALSE: the covariances
# of the x-variables are estimated with the model; information = "expected").
# Run: Rscript lung_reference.R (writes lung.dat and lung_expected.txt)
suppressMessages({library(survival); library(lavaan)})
d <- lung[, c("ph.karno", "pat.karno", "age", "wt.loss", "meal.cal")]
names(d) <- c("phkarno", "patkarno", "age", "wtloss", "mealcal")
out <- d
out[is.na(out)] <- -9
write.table(out, "lung.dat", row.names = FALSE, col.names = FALSE, quote = FALSE)
f <- suppressWarnings(sem("phkarno ~ age + wtloss + mealcal
                           patkarno ~ age + wtloss
                           phkarno ~~ patkarno", d, missing = "ml", fixed.x = FALSE,
                          information = "expected"))
pe <- parameterEstimates(f)
at <- function(l, r) pe[pe$lhs == l & pe$op == "~" & pe$rhs == r, ]
lines <- c(sprintf("fobs_chisq %.10g", fitMeasures(f, "chisq")),
           sprintf("fobs_ga11 %.10g", at("phkarno", "age")$est),
           sprintf("fobs_ga11_se %.10g", at("phkarno", "age")$se),
           sprintf("fobs_ga13_se %.10g", at("phkarno", "mealcal")$se),
           sprintf("fobs_ga13_t %.10g", at("phkarno", "mealcal")$z),
           sprintf("fobs_ga22_t %.10g", at("patkarno", "wtloss")$z))
writeLines(lines, "lung_expected.txt")
