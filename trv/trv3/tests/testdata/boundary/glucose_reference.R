# The references of the Glucose fits (expected.txt): the ML fit of lme4, whose subject variance is
# 0 (a singular fit), and the exact likelihood maximised with the meal variance given at 0.05 and
# the subject variance held in [0, inf).  Lines "name value ...".
suppressMessages(library(lme4))
d <- read.fwf("l1.dat", c(3, 4, 8, 8, 2), col.names = c("s", "m", "time", "conc", "one"))
m <- lmer(conc ~ time + (1 | s) + (1 | m), d, REML = FALSE)
vc <- as.data.frame(VarCorr(m))
out <- function(name, x) cat(name, sprintf("%.9f", x), "\n")
out("glucose_deviance", -2 * as.numeric(logLik(m)))
out("glucose_gamma", fixef(m))
out("glucose_tau_pi", vc$vcov[vc$grp == "m"])
out("glucose_tau_beta", vc$vcov[vc$grp == "s"])
out("glucose_sigma2", sigma(m)^2)
# -2 log L at gamma by GLS for sigma^2, the meal variance tp and the subject variance tb
X <- cbind(1, d$time)
deviance <- function(s2, tp, tb) {
  A <- 0; b <- 0; ld <- 0; Vi <- list()
  for (k in unique(d$s)) {
    i <- which(d$s == k)
    Zm <- outer(d$m[i], unique(d$m[i]), "==") * 1
    V <- diag(s2, length(i)) + tp * Zm %*% t(Zm) + tb
    Vi[[as.character(k)]] <- solve(V)
    ld <- ld + as.numeric(determinant(V)$modulus)
    A <- A + t(X[i, ]) %*% Vi[[as.character(k)]] %*% X[i, ]
    b <- b + t(X[i, ]) %*% Vi[[as.character(k)]] %*% d$conc[i]
  }
  g <- solve(A, b)
  q <- 0
  for (k in unique(d$s)) {
    i <- which(d$s == k)
    r <- d$conc[i] - X[i, ] %*% g
    q <- q + as.numeric(t(r) %*% Vi[[as.character(k)]] %*% r)
  }
  list(deviance = nrow(d) * log(2 * pi) + ld + q, gamma = as.vector(g))
}
stopifnot(abs(deviance(sigma(m)^2, vc$vcov[vc$grp == "m"], 0)$deviance + 2 * as.numeric(logLik(m))) < 1e-6)
o <- optim(c(2.2, 0.001), function(p) deviance(p[1], 0.05, p[2])$deviance, method = "L-BFGS-B",
           lower = c(1e-6, 0), control = list(factr = 1, pgtol = 0))
out("given_deviance", o$value)
out("given_sigma2", o$par[1])
out("given_tau_beta", o$par[2])
out("given_gamma", deviance(o$par[1], 0.05, o$par[2])$gamma)
