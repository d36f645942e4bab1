# References of the moment kinds (moment_kinds): prestige, income and education of
# carData::Duncan (duncan.dat; d_MM.mat and d_AM.mat are the data-preparation program's MA=MM
# and MA=AM files of them). The matrix each MA= kind analyses from raw data: covariances
# (divisor N - 1), correlations, moments about zero (divisor N) and the augmented moments (the
# constant last, its moment 1); the regressions through them are lm's: through the origin for
# MM, with an intercept for AM (its PSI the residual sum of squares over N).
# Writes expected.txt (each matrix as its packed lower triangle).
library(carData)
d <- Duncan[, c("prestige", "income", "education")]
stopifnot(all(as.matrix(read.table("duncan.dat")) == as.matrix(d)))
n <- nrow(d)
x <- as.matrix(d)
packed <- function(m) unlist(lapply(seq_len(nrow(m)), function(i) m[i, 1:i]))
a <- cbind(x, CONST = 1)
origin <- lm(prestige ~ 0 + income + education, d)
full <- lm(prestige ~ income + education, d)
out <- c(paste("CM", paste(sprintf("%.12g", packed(cov(x))), collapse = " ")),
         paste("KM", paste(sprintf("%.12g", packed(cor(x))), collapse = " ")),
         paste("MM", paste(sprintf("%.12g", packed(crossprod(x) / n)), collapse = " ")),
         paste("AM", paste(sprintf("%.12g", packed(crossprod(a) / n)), collapse = " ")),
         paste("MM_gamma", paste(sprintf("%.12g", coef(origin)), collapse = " ")),
         paste("AM_gamma", paste(sprintf("%.12g", coef(full)[c(2, 3, 1)]), collapse = " ")),
         sprintf("AM_psi %.12g", sum(residuals(full)^2) / n))
writeLines(out, "expected.txt")
