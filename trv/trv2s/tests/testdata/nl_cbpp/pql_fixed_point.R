# The PQL fixed point of the cbpp binomial model (random intercept per herd, level-1 scale
# estimated, full ML) to the rounding of the numbers: the working model's likelihood maximised
# exactly at each macro iteration (gamma by GLS, tau and sigma^2 by Newton steps on the profile),
# iterated until nothing moves.  Writes the digits the default run must print into
# expected_settled.txt.  Run: Rscript pql_fixed_point.R
d <- read.fwf("l1.dat", widths = c(4, 4, 4, 2, 2, 2), col.names = c("herd", "y", "n", "p2", "p3", "p4"))
X <- cbind(1, d$p2, d$p3, d$p4)
units <- split(seq_len(nrow(d)), d$herd)
# -log L of the working model (z, weights w) at theta = (log tau, log sigma^2); gamma at its GLS estimate
working <- function(z, w) {
  nll <- function(theta, keep = FALSE) {
    tau <- exp(theta[1]); s2 <- exp(theta[2])
    A <- matrix(0, 4, 4); b <- numeric(4); ld <- 0; parts <- list()
    for (j in units) {
      V <- diag(s2 / w[j], length(j)) + tau
      Vi <- solve(V); ld <- ld + determinant(V)$modulus
      A <- A + t(X[j, , drop = FALSE]) %*% Vi %*% X[j, , drop = FALSE]
      b <- b + t(X[j, , drop = FALSE]) %*% Vi %*% z[j]
      parts[[length(parts) + 1]] <- Vi
    }
    g <- solve(A, b); q <- 0; u <- numeric(length(units)); k <- 0
    for (j in units) {
      k <- k + 1; r <- z[j] - X[j, , drop = FALSE] %*% g
      q <- q + t(r) %*% parts[[k]] %*% r
      u[k] <- tau * sum(parts[[k]] %*% r)
    }
    v <- 0.5 * (ld + q)
    if (keep) list(value = v, gamma = as.vector(g), u = u, tau = tau, s2 = s2) else as.numeric(v)
  }
  nll
}
newton <- function(f, theta) {
  for (i in 1:100) {
    h <- 1e-4; gr <- numeric(2); H <- matrix(0, 2, 2); f0 <- f(theta)
    for (a in 1:2) {
      e <- c(0, 0); e[a] <- h
      gr[a] <- (f(theta + e) - f(theta - e)) / (2 * h)
      for (b in 1:2) {
        e2 <- c(0, 0); e2[b] <- h
        H[a, b] <- (f(theta + e + e2) - f(theta + e - e2) - f(theta - e + e2) + f(theta - e - e2)) / (4 * h * h)
      }
    }
    step <- -solve(H, gr)
    theta <- theta + step
    if (max(abs(step)) < 1e-12) break
  }
  theta
}
eta <- qlogis(pmin(pmax(d$y / d$n, 0.05), 0.95)); theta <- c(log(0.3), log(1.4)); prev <- NULL
for (it in 1:200) {
  mu <- plogis(eta); w <- d$n * mu * (1 - mu)
  z <- eta + (d$y / d$n - mu) / (mu * (1 - mu))
  f <- working(z, w)
  theta <- newton(f, optim(theta, f, method = "BFGS", control = list(reltol = 1e-15))$par)
  fit <- f(theta, keep = TRUE)
  cur <- c(fit$gamma, fit$tau, fit$s2)
  eta <- as.vector(X %*% fit$gamma) + rep(fit$u, sapply(units, length))
  if (!is.null(prev) && max(abs(cur - prev)) < 1e-13) break
  prev <- cur
}
out <- c("# name value (pql_fixed_point.R)")
for (k in 1:4) out <- c(out, sprintf("settled_gamma%d %.10f", k - 1, fit$gamma[k]))
out <- c(out, sprintf("settled_tau %.10f", fit$tau), sprintf("settled_sigma2 %.10f", fit$s2))
writeLines(out, "expected_settled.txt")
