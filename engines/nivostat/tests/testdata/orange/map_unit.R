# The MAP criterion of Orange tree 1 for given population values: the minimiser of
# 0.5*(RSS(theta)/sigma2 + (theta - beta)' Phi^-1 (theta - beta)), RSS of the logistic curve
# circ = b1/(1 + exp(b2 - b3*age)); optim (Nelder-Mead, then BFGS) from the tree's
# least-squares fit, refined by nlminb.
d <- read.table("orange.dat", col.names = c("obs", "tree", "age", "circ"))
s <- d[d$tree == 1, ]
beta <- c(185, 2.0, 0.0029)
Phi <- matrix(c(400, 2, 0.004,
                2, 0.04, 0.00002,
                0.004, 0.00002, 2e-7), 3, 3)
sigma2 <- 50
Pinv <- solve(Phi)
f <- function(b) {
  mu <- b[1] / (1 + exp(b[2] - b[3] * s$age))
  u <- b - beta
  0.5 * (sum((s$circ - mu)^2) / sigma2 + drop(t(u) %*% Pinv %*% u))
}
start <- c(154.163, 1.72985, 0.00275808)
sc <- c(100, 1, 0.001)
o <- optim(start, f, control = list(parscale = sc, reltol = 1e-16, maxit = 50000))
o <- optim(o$par, f, method = "BFGS", control = list(parscale = sc, reltol = 1e-16, maxit = 10000))
n <- nlminb(o$par, f, scale = 1 / sc, control = list(rel.tol = 1e-15, x.tol = 1e-12))
cat(sprintf("theta %.10g %.10g %.10g f %.10g\n", n$par[1], n$par[2], n$par[3], n$objective))
