# The 2 x 2 table 0/17/5/128 (rows A = 1, 2; columns B = 1, 2) with its thresholds from the margins
# held fixed: the log-likelihood of rho rises all the way to rho = -1, where the empty cell's
# probability Phi2(a, b, -1) = max(0, Phi(a) + Phi(b) - 1) is 0; it is flat near the bound, so
# that the information there is nearly nil (polycor's two-step standard error at its stopping
# point -0.79 is 5.8).
library(mvtnorm)
tab <- matrix(c(0, 5, 17, 128), 2)
n <- sum(tab); a <- qnorm(sum(tab[1, ]) / n); b <- qnorm(sum(tab[, 1]) / n)
ll <- function(r) {
  p11 <- if (r <= -1) max(0, pnorm(a) + pnorm(b) - 1) else pmvnorm(c(-Inf, -Inf), c(a, b), corr = matrix(c(1, r, r, 1), 2))[1]
  p <- c(p11, pnorm(a) - p11, pnorm(b) - p11, 1 - pnorm(a) - pnorm(b) + p11)
  o <- c(tab[1, 1], tab[1, 2], tab[2, 1], tab[2, 2])
  sum(ifelse(o > 0, o * log(p), 0))
}
for (r in c(-0.5, -0.78, -0.9, -0.99, -1)) cat(r, sprintf("%.8f", ll(r)), "\n")
library(polycor)
print(polychor(as.table(tab), std.err = TRUE))
