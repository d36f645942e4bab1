# The logit layout of schools.dat (30 schools of 60 pupils: one school sex cat, three categories)
# by maximum likelihood: per school and cell (sex) the category counts plus ADD = 0.05, the logits
# ln(f_k/f_3), k = 1, 2, with the effect-coded design (intercept and sex per logit: +1 for sex 0,
# -1 for sex 1); the covariance of a school's logits Z PHI2 Z' with PHI2 = blockdiag(Phi_one,
# Phi_err, Phi_err): Phi_one the school's random intercepts of the two logits, Phi_err the
# covariance of a cell's logits on its ERROR columns 1/sqrt(n). The fixed part by GLS; the six
# covariance parameters by optim (Cholesky factors) and Newton steps on the deviance.
# Rscript logit_ml.R writes schools.dat and prints the maximum:
#   deviance 257.54456403, beta 0.4338414055 -0.3045630467 -0.2536493089 0.03613441271,
#   their standard errors 0.1574915913 0.1506782699 0.06618953068 0.07509127921,
#   Phi_one 0.6150678513 0.2431834624 0.5148696085, Phi_err 7.77922468 6.513714899 10.02234819
#   (packed by rows)
set.seed(5)
rows <- NULL
for (s in 1:30) {
  a <- rnorm(1, 0, 0.8); b <- 0.4 * a + rnorm(1, 0, 0.7)
  sex <- sample(0:1, 60, TRUE)
  l1 <- 0.3 + a + 0.5 * sex; l2 <- -0.2 + b - 0.3 * sex
  p <- cbind(exp(l1), exp(l2), 1); p <- p / rowSums(p)
  cat3 <- apply(p, 1, function(q) sample(1:3, 1, prob = q))
  rows <- rbind(rows, cbind(1, s, sex, cat3))
}
write.table(rows, "schools.dat", row.names = FALSE, col.names = FALSE)
d <- as.data.frame(rows); names(d) <- c("one", "school", "sex", "cat")
units <- lapply(1:30, function(school) {
  X <- NULL; Z <- NULL; y <- NULL
  for (cell in 1:2) {
    sex <- cell - 1
    f <- rep(0.05, 3)
    for (v in d$cat[d$school == school & d$sex == sex]) f[v] <- f[v] + 1
    n <- sum(f)
    e <- if (sex == 0) 1 else -1
    for (j in 1:2) {
      y <- c(y, log(f[j] / f[3]))
      x <- rep(0, 4); x[j] <- 1; x[2 + j] <- e
      z <- rep(0, 6); z[j] <- 1; z[2 + 2 * (cell - 1) + j] <- 1 / sqrt(n)
      X <- rbind(X, x); Z <- rbind(Z, z)
    }
  }
  list(X = X, Z = Z, y = y)
})
phi2 <- function(v) {
  one <- matrix(c(v[1], v[2], v[2], v[3]), 2); err <- matrix(c(v[4], v[5], v[5], v[6]), 2)
  m <- matrix(0, 6, 6); m[1:2, 1:2] <- one; m[3:4, 3:4] <- err; m[5:6, 5:6] <- err; m
}
fit <- function(v) {
  P <- phi2(v); A <- 0; b <- 0; Vs <- list()
  for (u in units) { V <- u$Z %*% P %*% t(u$Z); Vi <- solve(V); A <- A + t(u$X) %*% Vi %*% u$X; b <- b + t(u$X) %*% Vi %*% u$y }
  beta <- solve(A, b); dev <- 0
  for (u in units) { V <- u$Z %*% P %*% t(u$Z); r <- u$y - u$X %*% beta
    dev <- dev + determinant(V)$modulus + drop(t(r) %*% solve(V, r)) + length(r) * log(2 * pi) }
  list(dev = dev, beta = drop(beta), se = sqrt(diag(solve(A))))
}
nat <- function(v) fit(v)$dev
chol2v <- function(th) { L1 <- matrix(c(th[1], th[2], 0, th[3]), 2); L2 <- matrix(c(th[4], th[5], 0, th[6]), 2)
  a <- L1 %*% t(L1); b <- L2 %*% t(L2); c(a[1, 1], a[2, 1], a[2, 2], b[1, 1], b[2, 1], b[2, 2]) }
o <- optim(c(0.7, 0.3, 0.5, 1, 0, 1), function(th) nat(chol2v(th)), method = "BFGS", control = list(reltol = 1e-14, maxit = 1000))
v <- chol2v(o$par)
for (k in 1:20) {
  h <- 1e-4 * pmax(abs(v), 1e-3); n <- length(v); g <- numeric(n); H <- matrix(0, n, n)
  for (i in 1:n) { e <- replace(numeric(n), i, h[i]); g[i] <- (nat(v + e) - nat(v - e)) / (2 * h[i])
    for (j in 1:i) { dd <- replace(numeric(n), j, h[j])
      H[i, j] <- H[j, i] <- (nat(v + e + dd) - nat(v + e - dd) - nat(v - e + dd) + nat(v - e - dd)) / (4 * h[i] * h[j]) } }
  step <- -solve(H, g); v <- v + step
  if (max(abs(step) / sqrt(diag(solve(H / 2)))) < 1e-10) break
}
f <- fit(v)
cat("deviance", sprintf("%.8f", f$dev), "\n")
cat("beta", sprintf("%.10g", f$beta), "\nse", sprintf("%.10g", f$se), "\n")
cat("Phi_one", sprintf("%.10g", v[1:3]), "\nPhi_err", sprintf("%.10g", v[4:6]), "\n")
