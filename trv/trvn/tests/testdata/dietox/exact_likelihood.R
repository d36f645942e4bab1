# The exact ML deviance of y_j ~ N(X_j b, Z_j Tau Z_j' + s2 rho^|t - t'|)
# (two random effects, b profiled by GLS), its maximisation from several
# starts with optim, and the lines of expected.txt.
# th: log-Cholesky factor of Tau / s2 (log l11, l21, log l22), log s2, atanh rho;
# with rank1 = TRUE, Tau = c c' and th = (c1, c2, log s2, atanh rho).
make_dev <- function(y, X, Z, tt, id, rank1 = FALSE) {
  groups <- split(seq_along(y), id)
  function(th, details = FALSE) {
    if (rank1) {
      s2 <- exp(th[3]); rho <- tanh(th[4]); Tau <- outer(th[1:2], th[1:2])
    } else {
      L <- matrix(c(exp(th[1]), th[2], 0, exp(th[3])), 2)
      s2 <- exp(th[4]); rho <- tanh(th[5]); Tau <- s2 * L %*% t(L)
    }
    XVX <- 0; XVy <- 0; ld <- 0; parts <- list()
    for (g in groups) {
      Zg <- Z[g, , drop = FALSE]; tg <- tt[g]
      V <- Zg %*% Tau %*% t(Zg) + s2 * rho^abs(outer(tg, tg, "-"))
      R <- tryCatch(chol(V), error = function(e) NULL)
      if (is.null(R)) return(1e10)
      ld <- ld + 2 * sum(log(diag(R)))
      Xs <- backsolve(R, X[g, , drop = FALSE], transpose = TRUE); ys <- backsolve(R, y[g], transpose = TRUE)
      XVX <- XVX + crossprod(Xs); XVy <- XVy + crossprod(Xs, ys)
      parts[[length(parts) + 1]] <- list(Xs = Xs, ys = ys)
    }
    b <- solve(XVX, XVy)
    Q <- sum(sapply(parts, function(p) sum((p$ys - p$Xs %*% b)^2)))
    dev <- ld + Q + length(y) * log(2 * pi)
    if (details) return(list(deviance = dev, beta = drop(b), Tau = Tau, s2 = s2, rho = rho))
    dev
  }
}
fit_exact <- function(dev, starts) {
  best <- NULL
  for (s in starts) {
    o <- optim(s, dev, method = "BFGS", control = list(maxit = 2000, reltol = 1e-14))
    o <- optim(o$par, dev, method = "Nelder-Mead", control = list(maxit = 5000, reltol = 1e-15))
    o <- optim(o$par, dev, method = "BFGS", control = list(maxit = 2000, reltol = 1e-15))
    cat("# start", sprintf("%.4g", s), "-> deviance", sprintf("%.6f", o$value), "\n")
    if (is.null(best) || o$value < best$value) best <- o
  }
  best
}
fit_both <- function(y, X, Z, tt, id, starts) {
  full <- make_dev(y, X, Z, tt, id)
  b <- fit_exact(full, starts)
  r <- full(b$par, TRUE)
  cat("# interior fit: correlation of Tau", sprintf("%.10f", r$Tau[1, 2] / sqrt(r$Tau[1, 1] * r$Tau[2, 2])), "\n")
  one <- make_dev(y, X, Z, tt, id, rank1 = TRUE)
  s1 <- lapply(starts, function(s) {
    Tau <- exp(2 * s[1]) * exp(s[4]); c(sqrt(Tau), sqrt(Tau) * 0.2, s[4], s[5])
  })
  b1 <- fit_exact(one, s1)
  r1 <- one(b1$par, TRUE)
  cat("ar1_deviance", sprintf("%.6f", min(r$deviance, r1$deviance)), "\n")
  cat("ar1_rho", sprintf("%.6f", r1$rho), "\n")
  cat("ar1_sigma2", sprintf("%.6f", r1$s2), "\n")
  cat("ar1_tau", sprintf("%.6f", r1$Tau[c(1, 2, 4)]), "\n")
  cat("ar1_gamma", sprintf("%.6f", r1$beta), "\n")
}
