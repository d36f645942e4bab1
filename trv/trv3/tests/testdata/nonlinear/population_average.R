# The population-average fixed point of mlmRev::Mmmec (deaths ~ uvb, offset log(expected),
# random intercepts of region and nation) with Tau(pi) (region) and Tau(beta) (nation) held at
# 0.05 and 0.13: gamma such that the working model built from it gives gamma again. Only the
# first pass takes the unit-specific gamma to the margin (adding (Tau(pi) + Tau(beta))/2); the
# fixed point's gamma is marginal already. The working data of the log link at the marginal
# predictor eta = gamma0 + gamma1 uvb:
# mu = expected exp(eta), weight w = mu, outcome z = (deaths - mu)/w + eta; the working model
# z = X gamma + nation + region + e, var(e) = sigma^2 / w, fitted by maximum likelihood with both
# Tau held (gamma by GLS, sigma^2 by a one-dimensional search), by dense algebra per nation.
# Run: Rscript population_average.R
suppressMessages(library(mlmRev))
options(digits = 10)
d <- Mmmec
d$n <- as.integer(d$nation); d$r <- as.integer(as.character(d$region))
d <- d[order(d$n, d$r), ]
tpi <- 0.05; tb <- 0.13
X <- cbind(1, d$uvb)
nations <- split(seq_len(nrow(d)), d$n)

working_fit <- function(z, w) {
  parts <- function(s2) lapply(nations, function(i) {
    same <- outer(d$r[i], d$r[i], "==")
    V <- diag(s2 / w[i], length(i)) + tpi * same + tb
    list(i = i, Vi = solve(V), logdet = as.numeric(determinant(V)$modulus))
  })
  gls <- function(p) {
    A <- Reduce(`+`, lapply(p, function(q) t(X[q$i, ]) %*% q$Vi %*% X[q$i, ]))
    b <- Reduce(`+`, lapply(p, function(q) t(X[q$i, ]) %*% q$Vi %*% z[q$i]))
    solve(A, b)
  }
  deviance <- function(log_s2) {
    p <- parts(exp(log_s2)); g <- gls(p)
    sum(sapply(p, function(q) { e <- z[q$i] - X[q$i, ] %*% g; q$logdet + as.numeric(t(e) %*% q$Vi %*% e) }))
  }
  s <- optimize(deviance, c(-5, 5), tol = 1e-12)$minimum
  list(gamma = as.numeric(gls(parts(exp(s)))), sigma2 = exp(s))
}

gamma <- c(0, 0)
for (it in 1:200) {
  eta <- as.numeric(X %*% gamma)
  mu <- d$expected * exp(eta)
  w <- pmin(mu, 999999)
  z <- (d$deaths - mu) / w + eta
  fit <- working_fit(z, w)
  change <- max(abs(fit$gamma - gamma))
  gamma <- fit$gamma
  if (change < 1e-12) break
}
cat("population_average_gamma", sprintf("%.10f", gamma), "\n")
cat("population_average_sigma2", sprintf("%.10f", fit$sigma2), "\n")
