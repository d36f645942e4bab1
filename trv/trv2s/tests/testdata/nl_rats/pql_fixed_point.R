# survival::rats, tumour ~ rx + female with a random intercept per litter: the fixed point of
# penalised quasi-likelihood with sigma^2 held at 1 and each working model fitted to the maximum of
# its restricted likelihood (gamma by GLS, tau by Newton steps on the profile), the macro iterations
# until nothing moves.  Prints the lines of expected_pql.txt.  Run: Rscript pql_fixed_point.R
d <- read.fwf("l1.dat", widths = c(3, 2, 2, 2), col.names = c("litter", "y", "rx", "female"))
X <- cbind(1, d$rx, d$female)
units <- split(seq_len(nrow(d)), d$litter)
# -log of the restricted likelihood of the working model (z, weights w) at log tau, gamma by GLS
working <- function(z, w) {
  function(lt, keep = FALSE) {
    tau <- exp(lt)
    A <- matrix(0, 3, 3); b <- numeric(3); ld <- 0; inverses <- list()
    for (j in units) {
      # V = W^-1 + tau 11': its inverse and log-determinant in closed form
      wj <- w[j]; sw <- sum(wj)
      Vi <- diag(wj, length(j)) - tau * outer(wj, wj) / (1 + tau * sw)
      ld <- ld - sum(log(wj)) + log(1 + tau * sw)
      A <- A + t(X[j, , drop = FALSE]) %*% Vi %*% X[j, , drop = FALSE]
      b <- b + t(X[j, , drop = FALSE]) %*% Vi %*% z[j]
      inverses[[length(inverses) + 1]] <- Vi
    }
    g <- solve(A, b); q <- 0; u <- numeric(length(units)); k <- 0
    for (j in units) {
      k <- k + 1; r <- z[j] - X[j, , drop = FALSE] %*% g
      q <- q + t(r) %*% inverses[[k]] %*% r
      u[k] <- tau * sum(inverses[[k]] %*% r)
    }
    v <- as.numeric(0.5 * (ld + determinant(A)$modulus + q))
    if (keep) list(gamma = as.vector(g), u = u, tau = tau, se = sqrt(diag(solve(A)))) else v
  }
}
eta <- qlogis(pmin(pmax(ave(d$y, d$rx), 0.05), 0.95)); lt <- log(0.5); prev <- NULL
for (it in 1:500) {
  mu <- plogis(eta); w <- mu * (1 - mu)
  f <- working(eta + (d$y - mu) / w, w)
  lt <- optimize(f, c(lt - 3, lt + 3), tol = 1e-13)$minimum
  for (i in 1:20) {
    h <- 1e-4; g1 <- (f(lt + h) - f(lt - h)) / (2 * h); g2 <- (f(lt + h) - 2 * f(lt) + f(lt - h)) / h^2
    lt <- lt - g1 / g2
    if (abs(g1 / g2) < 1e-13) break
  }
  fit <- f(lt, keep = TRUE)
  cur <- c(fit$gamma, fit$tau)
  eta <- as.vector(X %*% fit$gamma) + rep(fit$u, sapply(units, length))
  if (!is.null(prev) && max(abs(cur - prev)) < 1e-12) break
  prev <- cur
}
cat("# name value (pql_fixed_point.R)\n")
cat(sprintf("pql_gamma%d %.10f\npql_se%d %.10f\n", 0:2, fit$gamma, 0:2, fit$se), sep = "")
cat(sprintf("pql_tau %.10f\n", fit$tau))
