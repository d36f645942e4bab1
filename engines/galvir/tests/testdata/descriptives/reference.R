# Reference values of the descriptive reports (descriptives_test.cpp): writes the data files
# housing.dat, lh.dat and bts.dat and prints reference.txt (name, then values).
suppressMessages({library(MASS); library(polycor); library(mvtnorm)})
out <- c()
put <- function(name, ...) out <<- c(out, paste(name, paste(sprintf("%.10g", c(...)), collapse = " ")))

# housing expanded by Freq: satisfaction x influence, codes 1..3
h <- housing[rep(seq_len(nrow(housing)), housing$Freq), ]
sat <- as.integer(h$Sat); infl <- as.integer(h$Infl)
write.table(cbind(sat, infl), "housing.dat", row.names = FALSE, col.names = FALSE)
n <- length(sat)
# tau-c by counting concordant and discordant pairs of cases
f <- table(sat, infl)
conc <- 0; disc <- 0
for (i in 1:3) for (j in 1:3) for (k in 1:3) for (l in 1:3) {
  if (k > i && l > j) conc <- conc + f[i, j] * f[k, l]
  if (k > i && l < j) disc <- disc + f[i, j] * f[k, l]
}
m <- min(dim(f))
put("housing_tauc", 2 * m * (conc - disc) / (n^2 * (m - 1)))
put("housing_spearman", cor(sat, infl, method = "spearman"))
# canonical correlation: second singular value of Dr^-1/2 F Dc^-1/2, sign of the correlation of
# the normal scores of the categories
p <- f / n
s <- svd(diag(1 / sqrt(rowSums(p))) %*% p %*% diag(1 / sqrt(colSums(p))))$d
nscore <- function(marg) {
  t <- c(-Inf, qnorm(cumsum(marg)[-length(marg)] / sum(marg)), Inf)
  (dnorm(t[-length(t)]) - dnorm(t[-1])) / (marg / sum(marg))
}
r0 <- sum(p * outer(nscore(rowSums(f)), nscore(colSums(f))))
put("housing_om", sign(r0) * s[2])

# Stuart-Maxwell test of marginal homogeneity: Q with the usual covariance of the margin
# differences, then chi2 = Q / (1 - Q/N)
smx <- function(t) {
  k <- nrow(t); N <- sum(t)
  d <- (rowSums(t) - colSums(t))[-k]
  V <- -(t + t(t))[-k, -k]
  diag(V) <- (rowSums(t) + colSums(t) - 2 * diag(t))[-k]
  Q <- drop(t(d) %*% solve(V) %*% d)
  Q / (1 - Q / N)
}
t3 <- matrix(c(20, 5, 3, 10, 30, 5, 2, 8, 17), 3, byrow = TRUE)
x3 <- smx(t3)
put("ht_3x3", x3, 2, 1 - pchisq(x3, 2))
t2 <- matrix(c(68, 9, 3, 20), 2, byrow = TRUE)
b <- t2[1, 2]; cc <- t2[2, 1]
x2 <- (b - cc)^2 / (b + cc - (b - cc)^2 / sum(t2))
put("ht_2x2", x2, 1, 1 - pchisq(x2, 1))

# correlogram of datasets::lh: r_k = cor(x[(k+1):n], x[1:(n-k)]), t = r sqrt(n)
x <- as.numeric(lh); nl <- length(x)
write.table(x, "lh.dat", row.names = FALSE, col.names = FALSE)
r <- sapply(1:12, function(k) cor(x[(k + 1):nl], x[1:(nl - k)]))
put("lh_r", r)
put("lh_t1", r[1] * sqrt(nl))
put("lh_q12", nl * sum(r^2), nl * (nl + 2) * sum(r^2 / (nl - 1:12)))

# bivariate table that fails the test of bivariate normality
tb <- matrix(c(40, 5, 24, 6, 10, 6, 24, 5, 40), 3, byrow = TRUE)
cases <- which(tb > 0, arr.ind = TRUE)
rows <- cbind(rep(cases[, 1], tb[cases]), rep(cases[, 2], tb[cases]))
write.table(rows, "bts.dat", row.names = FALSE, col.names = FALSE)
rho <- polychor(tb, ML = FALSE)
a <- c(-Inf, qnorm(cumsum(rowSums(tb))[-3] / sum(tb)), Inf)
bb <- c(-Inf, qnorm(cumsum(colSums(tb))[-3] / sum(tb)), Inf)
E <- matrix(0, 3, 3)
S <- matrix(c(1, rho, rho, 1), 2)
for (i in 1:3) for (j in 1:3)
  E[i, j] <- sum(tb) * pmvnorm(lower = c(a[i], bb[j]), upper = c(a[i + 1], bb[j + 1]), sigma = S)
put("bts_rho", rho)
put("bts_expected", E)  # by columns: the rows of the second variable
put("bts_g2", 2 * sum(tb * log(tb / E)))
writeLines(out, "reference.txt")
