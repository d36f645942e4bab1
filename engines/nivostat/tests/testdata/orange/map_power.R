# The MAP stage on the Orange trees with the power curve circ = b1*age^b2, every tree's
# posterior mode taken exactly (Newton steps on the analytic gradient and Gauss-Newton matrix,
# to 1e-12 of its posterior standard deviations), the passes as in map_stage.R, from the trees'
# least-squares fits (sigma2 over 35 - 10 degrees of freedom).
# Rscript map_power.R 600 (a line every 200 passes: pass, beta, sigma2, Phi(1,1), Phi(2,1),
# Phi(2,2), the correlation of u1 and u2, det Phi):
#   200 1.04803 0.716644 104.491 0.323773 -0.0561912 0.00976844 -0.999161 5.30773e-06
#   400 1.20882 0.69936  111.587 0.480528 -0.071757  0.0107178  -0.999888 1.15336e-06
#   600 1.25581 0.694481 113.839 0.529221 -0.075942  0.0108986  -0.999947 6.07884e-07
# The passes have no fixed point inside the parameter space: the correlation goes to -1 (Phi
# singular) while beta, sigma2 and Phi drift on.
d <- read.table("orange.dat", col.names = c("obs", "tree", "age", "circ"))
units <- split(d, d$tree)
curve <- function(b, t) b[1] * t^b[2]
jac <- function(b, t) cbind(t^b[2], b[1] * t^b[2] * log(t))
crit <- function(th, s, beta, Pinv, sigma2) { r <- s$circ - curve(th, s$age); 0.5 * (sum(r^2) / sigma2 + drop(t(th - beta) %*% Pinv %*% (th - beta))) }
mode_of <- function(s, start, beta, Pinv, sigma2) {
  th <- start
  for (k in 1:200) {
    r <- s$circ - curve(th, s$age); D <- jac(th, s$age)
    g <- drop(Pinv %*% (th - beta)) - drop(crossprod(D, r)) / sigma2
    H <- crossprod(D) / sigma2 + Pinv
    step <- -solve(H, g)
    f0 <- crit(th, s, beta, Pinv, sigma2); a <- 1
    repeat { nt <- th + a * step; if (crit(nt, s, beta, Pinv, sigma2) <= f0 || a < 1e-6) break; a <- a / 2 }
    th <- nt
    if (max(abs(step) / sqrt(diag(solve(H)))) < 1e-12) break
  }
  th
}
lsfit <- t(sapply(units, function(s) coef(nls(circ ~ b1 * age^b2, data = s, start = list(b1 = 1, b2 = 0.7)))))
beta <- colMeans(lsfit); Phi <- cov(lsfit)
sigma2 <- sum(sapply(seq_along(units), function(j) sum((units[[j]]$circ - curve(lsfit[j, ], units[[j]]$age))^2))) / (35 - 10)
theta <- lsfit
limit <- if (length(commandArgs(TRUE))) as.integer(commandArgs(TRUE)[1]) else 600
for (it in 1:limit) {
  Pinv <- solve(Phi)
  S <- matrix(0, 2, 2); num <- 0
  for (j in seq_along(units)) {
    s <- units[[j]]
    theta[j, ] <- mode_of(s, theta[j, ], beta, Pinv, sigma2)
    D0 <- jac(beta, s$age)
    C <- solve(crossprod(D0) / sigma2 + Pinv)
    S <- S + C + tcrossprod(theta[j, ])
    num <- num + sum((s$circ - curve(theta[j, ], s$age))^2) + sum(diag(crossprod(D0) %*% C))
  }
  beta <- colMeans(theta); Phi <- S / 5 - tcrossprod(beta); sigma2 <- num / 35
  if (it %% 200 == 0) cat(it, sprintf("%.6g", c(beta, sigma2, Phi[1,1], Phi[2,1], Phi[2,2], Phi[2,1]/sqrt(Phi[1,1]*Phi[2,2]), det(Phi))), "\n")
}
