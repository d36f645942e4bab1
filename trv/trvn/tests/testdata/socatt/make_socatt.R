# Attitudes to abortion of 264 respondents in 54 districts over four years
# (mlmRev::Socatt, the number of positive answers): the level-1, level-2 and
# level-3 files of the MDM template, and the maximum likelihood of the
# unrestricted model numpos ~ 1 with an unrestricted 4 x 4 covariance of a
# respondent's answers and a random district intercept, written
# independently: the exact likelihood of each district's answers
# (V = I (x) D + tau 1 1'), gamma by generalized least squares, maximised
# over the Cholesky factor of D and log tau by BFGS and then Newton steps.
# Writes expected.txt.  Run: Rscript make_socatt.R
suppressMessages({library(mlmRev); library(numDeriv)})
d <- Socatt
d$t <- as.integer(d$year)
d$numpos <- as.numeric(as.character(d$numpos))
d$dist <- as.integer(as.character(d$district))
d$resp <- as.integer(as.character(d$respond))
d <- d[order(d$dist, d$resp, d$t), ]
ind <- sapply(1:4, function(k) as.integer(d$t == k))
writeLines(sprintf("%3d %4d %1d %1d %1d %1d %1d", d$dist, d$resp, d$numpos, ind[, 1], ind[, 2], ind[, 3], ind[, 4]),
           "l1.dat")
u <- unique(d[, c("dist", "resp", "gender")])
writeLines(sprintf("%3d %4d %1d", u$dist, u$resp, as.integer(u$gender == "female")), "l2.dat")
writeLines(sprintf("%3d %1d", unique(d$dist), 1), "l3.dat")

groups <- split(seq_len(nrow(d)), d$dist)
y <- d$numpos
# -2 log L and the GLS gamma at parameters p (Cholesky factor of D, log tau).
fit_at <- function(p) {
  L <- matrix(0, 4, 4)
  L[lower.tri(L, diag = TRUE)] <- p[1:10]
  D <- L %*% t(L)
  tau <- exp(p[11])
  a <- 0; b <- 0; ld <- 0; inverses <- list()
  for (k in groups) {
    V <- kronecker(diag(length(k) / 4), D) + tau
    Vi <- solve(V)
    a <- a + sum(Vi); b <- b + sum(Vi %*% y[k]); ld <- ld + as.numeric(determinant(V)$modulus)
    inverses[[length(inverses) + 1]] <- list(Vi = Vi, k = k)
  }
  g <- b / a
  q <- 0
  for (x in inverses) { r <- y[x$k] - g; q <- q + drop(t(r) %*% x$Vi %*% r) }
  list(deviance = ld + q + length(y) * log(2 * pi), gamma = g)
}
deviance <- function(p) fit_at(p)$deviance
L0 <- t(chol(0.9 * cov(matrix(y, ncol = 4, byrow = TRUE))))
p <- optim(c(L0[lower.tri(L0, diag = TRUE)], log(0.3)), deviance, method = "BFGS",
           control = list(maxit = 1000, reltol = 1e-14))$par
for (i in 1:3) p <- p - solve(hessian(deviance, p), grad(deviance, p))
at <- fit_at(p)
out <- c("# name value (make_socatt.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
put("unrestricted_g000", at$gamma)
put("unrestricted_deviance", at$deviance)
writeLines(out, "expected.txt")
