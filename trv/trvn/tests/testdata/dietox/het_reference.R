# The heterogeneous level-1 variance model of the dietox fixture: weight ~
# week with a random intercept and week slope per pig and a level-1
# variance of its own for each of the 12 weeks, by full maximum likelihood.
# nlme::lme with varIdent (the data as l1.dat holds them) gives the start;
# its optimiser sees only the likelihood, which is flat to 1e-10 over 1e-4 of
# the week-1 variance, so Newton steps on the exact deviance carry it to the
# maximum (the gradient by central differences with Richardson's
# extrapolation, whose error stays below 1e-9).  Prints the
# lines het_* of expected.txt.
#   Rscript het_reference.R >> expected.txt   (in this folder)
library(nlme)
d <- read.table("l1.dat")[, 1:3]
names(d) <- c("pig", "weight", "week")
f <- lme(weight ~ week, random = ~ week | pig, weights = varIdent(form = ~ 1 | week), data = d, method = "ML",
         control = lmeControl(maxIter = 1000, msMaxIter = 1000, msMaxEval = 5000, opt = "optim",
                              optimMethod = "BFGS", msTol = 1e-14, tolerance = 1e-12, niterEM = 100,
                              returnObject = TRUE))
s <- f$sigma^2 * coef(f$modelStruct$varStruct, unconstrained = FALSE, allCoef = TRUE)^2
s <- s[order(as.integer(names(s)))]
tau <- getVarCov(f)
X <- cbind(1, d$week)
groups <- split(seq_len(nrow(d)), d$pig)
# Exact deviance of (Tau11, Tau21, Tau22, sigma2(1..12)), gamma by GLS.
deviance_at <- function(p, details = FALSE) {
  Tau <- matrix(p[c(1, 2, 2, 3)], 2)
  XVX <- 0; XVy <- 0; ld <- 0; parts <- list()
  for (g in groups) {
    Z <- X[g, , drop = FALSE]
    V <- Z %*% Tau %*% t(Z) + diag(p[3 + d$week[g]], length(g))
    R <- chol(V)
    ld <- ld + 2 * sum(log(diag(R)))
    Xs <- backsolve(R, Z, transpose = TRUE); ys <- backsolve(R, d$weight[g], transpose = TRUE)
    XVX <- XVX + crossprod(Xs); XVy <- XVy + crossprod(Xs, ys)
    parts[[length(parts) + 1]] <- list(Xs = Xs, ys = ys)
  }
  b <- solve(XVX, XVy)
  dev <- ld + sum(sapply(parts, function(q) sum((q$ys - q$Xs %*% b)^2))) + nrow(d) * log(2 * pi)
  if (details) return(list(deviance = dev, gamma = drop(b)))
  dev
}
p <- c(tau[1, 1], tau[2, 1], tau[2, 2], s)
h <- 1e-3 * abs(p)
for (k in 1:3) {
  central <- function(i, step) {
    e <- replace(0 * p, i, step)
    (deviance_at(p + e) - deviance_at(p - e)) / (2 * step)
  }
  g <- sapply(seq_along(p), function(i) (4 * central(i, h[i] / 2) - central(i, h[i])) / 3)
  H <- optimHess(p, deviance_at, control = list(ndeps = h))
  p <- p - solve(H, g)
}
r <- deviance_at(p, TRUE)
cat("het_deviance", sprintf("%.6f", r$deviance), "\n")
cat("het_gamma", sprintf("%.6f", r$gamma), "\n")
cat("het_sigma2", sprintf("%.6f", p[4:15]), "\n")
