# Data file and reference values of the weighted-moment tests on survey::apistrat.
# Run: Rscript make_expected.R (writes api.dat and prints the expected values).
library(survey)
data(api)
d <- apistrat[, c("api00", "api99", "pw")]
write.table(d, "api.dat", row.names = FALSE, col.names = FALSE)
S <- cov.wt(d[, 1:2], wt = d$pw, method = "ML")$cov
n <- nrow(d)
W <- sum(d$pw)
lower <- function(S) c(S[1, 1], S[2, 1], S[2, 2])
# WEIGHT: weights rescaled to sum to n; CASEWEIGHT: weights as they stand
cat(sprintf("weight_cov %s\n", paste(sprintf("%.3f", lower(S) * n / (n - 1)), collapse = " ")))
cat(sprintf("caseweight_cov %s\n", paste(sprintf("%.3f", lower(S) * W / (W - 1)), collapse = " ")))
cat(sprintf("sum_weights %.6f\n", W))
