# The MAP stage's solution on logis.dat (logistic curve, 40 units): the fixed point of the pass
# beta = mean theta_j, Phi = mean(C_j + theta_j theta_j') - beta beta',
# sigma2 = sum(RSS_j(theta_j) + tr(D0'D0 C_j)) / sum(n_j),
# theta_j the unit's posterior mode (minimising 0.5*(RSS(theta)/sigma2 + (theta-beta)' Phi^-1 (theta-beta)),
# Newton steps to 1e-12 of its posterior standard deviations), C_j = (D0'D0/sigma2 + Phi^-1)^-1 with
# D0 the curve's derivatives at beta. The passes shrink their steps slowly (a rate near 0.99), so the
# fixed point is solved by Newton steps on T(x) - x with its derivatives by central differences.
# Rscript map_fixed_point.R:
#   beta 20.75733896 3.973475624 0.7974989646, sigma2 0.9147759037,
#   Phi 2.985709472 0.4689176772 0.239976311 0.09864416795 0.01058184099 0.007150110765 (packed by rows)
# Rscript map_fixed_point.R file.csv unit time response: the same for those columns of a CSV file.
a <- commandArgs(TRUE)
d <- if (length(a) >= 4) {
  csv <- read.csv(a[1])
  data.frame(unit = csv[[a[2]]], t = csv[[a[3]]], y = csv[[a[4]]])
} else read.table("logis.dat", col.names = c("obs", "unit", "t", "y"))
units <- split(d, d$unit)
curve <- function(b, t) b[1] / (1 + exp(b[2] - b[3] * t))
jac <- function(b, t) {
  e <- exp(b[2] - b[3] * t); l <- 1 / (1 + e)
  cbind(l, -b[1] * e * l^2, b[1] * t * e * l^2)
}
mode_of <- function(s, start, beta, Pinv, sigma2) {
  th <- start
  for (k in 1:200) {
    r <- s$y - curve(th, s$t); D <- jac(th, s$t)
    g <- drop(Pinv %*% (th - beta)) - drop(crossprod(D, r)) / sigma2
    H <- crossprod(D) / sigma2 + Pinv
    step <- -solve(H, g)
    th <- th + step
    if (max(abs(step) / sqrt(diag(solve(H)))) < 1e-12) break
  }
  th
}
n <- length(units); N <- nrow(d)
lsfit <- t(sapply(units, function(s) coef(nls(y ~ b1 / (1 + exp(b2 - b3 * t)), data = s,
                                             start = list(b1 = 1.1 * max(s$y), b2 = 2, b3 = 0.5)))))
theta <- lsfit
lt <- lower.tri(diag(3), TRUE)
pack <- function(beta, Phi, s2) c(beta, t(Phi)[upper.tri(Phi, TRUE)], s2)
unpackx <- function(x) {
  Phi <- matrix(0, 3, 3); Phi[upper.tri(Phi, TRUE)] <- x[4:9]; Phi <- Phi + t(Phi) - diag(diag(Phi))
  list(beta = x[1:3], Phi = Phi, s2 = x[10])
}
T <- function(x) {
  p <- unpackx(x); Pinv <- solve(p$Phi)
  S <- matrix(0, 3, 3); num <- 0; th <- theta
  for (j in seq_len(n)) {
    s <- units[[j]]
    th[j, ] <- mode_of(s, theta[j, ], p$beta, Pinv, p$s2)
    D0 <- jac(p$beta, s$t)
    C <- solve(crossprod(D0) / p$s2 + Pinv)
    S <- S + C + tcrossprod(th[j, ])
    num <- num + sum((s$y - curve(th[j, ], s$t))^2) + sum(diag(crossprod(D0) %*% C))
  }
  theta <<- th
  beta <- colMeans(th)
  pack(beta, S / n - tcrossprod(beta), num / N)
}
sigma2 <- sum(sapply(seq_len(n), function(j) sum((units[[j]]$y - curve(lsfit[j, ], units[[j]]$t))^2))) / (N - 3 * n)
x <- pack(colMeans(lsfit), cov(lsfit), sigma2)
for (it in 1:200) x <- T(x)
for (k in 1:30) {
  f <- T(x) - x
  J <- sapply(seq_along(x), function(c) {
    h <- 1e-5 * max(abs(x[c]), 1e-3); xp <- x; xm <- x; xp[c] <- x[c] + h; xm[c] <- x[c] - h
    ((T(xp) - xp) - (T(xm) - xm)) / (2 * h)
  })
  step <- -solve(J, f)
  x <- x + step
  if (max(abs(step) / pmax(abs(x), 1e-8)) < 1e-12) break
}
stopifnot(min(eigen(cov2cor(unpackx(x)$Phi))$values) > 0)  # inside the parameter space
cat("beta", sprintf("%.10g", x[1:3]), "\n")
cat("sigma2", sprintf("%.10g", x[10]), "\n")
cat("Phi", sprintf("%.10g", x[4:9]), "\n")
