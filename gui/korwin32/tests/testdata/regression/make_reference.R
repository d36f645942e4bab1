# The sheet of the Regressions test: Y, X1, X2 and Z, 30 cases, with missing values (-999999)
# in the model's variables and in Z, which the model does not use. lm on the complete cases of
# Y, X1 and X2 gives the reference (expected.txt: the intercept and slopes, their standard
# errors, their t values, the number of cases). Run: Rscript make_reference.R
set.seed(138)
n <- 30
x1 <- round(rnorm(n, 50, 10), 2)
x2 <- round(rnorm(n, 5, 2), 2)
y <- round(3 + 0.1 * x1 - 0.4 * x2 + rnorm(n, 0, 2), 2)
z <- round(rnorm(n), 2)
d <- data.frame(Y = y, X1 = x1, X2 = x2, Z = z)
d$Y[c(4, 17)] <- NA
d$X1[c(2, 9, 23)] <- NA
d$X2[c(12, 28)] <- NA
d$Z[c(1, 5, 6, 14, 20)] <- NA
out <- as.matrix(d)
out[is.na(out)] <- -999999
write.table(out, "sheet.dat", row.names = FALSE, col.names = FALSE)
fit <- lm(Y ~ X1 + X2, data = d)
s <- summary(fit)$coefficients
con <- file("expected.txt", "w")
writeLines(paste("b", paste(sprintf("%.6f", s[, 1]), collapse = " ")), con)
writeLines(paste("se", paste(sprintf("%.6f", s[, 2]), collapse = " ")), con)
writeLines(paste("t", paste(sprintf("%.6f", s[, 3]), collapse = " ")), con)
writeLines(paste("N", nobs(fit)), con)
close(con)
