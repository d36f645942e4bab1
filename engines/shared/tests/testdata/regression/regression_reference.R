# Reference values of the least-squares tests (regression_test.cpp): the covariance matrices
# and means the tests start from, and the estimates lm and AER::ivreg give.
library(AER)
show <- function(label, x) cat(label, "=", paste(sprintf("%.12g", x), collapse = ", "), "\n")
packed <- function(s) unlist(lapply(seq_len(nrow(s)), function(i) s[i, 1:i]))

# mtcars: MPG WT HP
d <- mtcars[, c("mpg", "wt", "hp")]
show("mtcars n", nrow(d)); show("mtcars means", colMeans(d)); show("mtcars cov", packed(cov(d)))
f <- summary(lm(mpg ~ wt + hp, d))
show("lm coef", coef(f)[, 1]); show("lm se", coef(f)[, 2])
show("lm r2", f$r.squared); show("error variance (1-R2) s_yy", (1 - f$r.squared) * var(d$mpg))
# the same from uncentred moments with the constant as the last variable
a <- cbind(as.matrix(d), CONST = 1)
show("mtcars moments", packed(crossprod(a) / nrow(a))); show("moment means", colMeans(a))

# CigarettesSW 1995: LPACKS LPRICE TDIFF
data(CigarettesSW)
c95 <- subset(CigarettesSW, year == "1995")
e <- with(c95, data.frame(LPACKS = log(packs), LPRICE = log(price / cpi), TDIFF = (taxs - tax) / cpi))
show("cig n", nrow(e)); show("cig means", colMeans(e)); show("cig cov", packed(cov(e)))
iv <- summary(ivreg(LPACKS ~ LPRICE | TDIFF, data = e))
show("ivreg coef", coef(iv)[, 1]); show("ivreg se", coef(iv)[, 2])
