# Contagious bovine pleuropneumonia (lme4::cbpp) as one Bernoulli record per
# animal (842 records in 15 herds): writes the level-1 and level-2 files of
# the MDM template and the maximum-likelihood references of the logistic
# model y ~ period + (1 | herd): glmer's Laplace fit (nAGQ = 1), its
# adaptive quadrature with 25 points (the likelihood that the higher-order
# corrections approach), and the fixed point of the first-order EM-Laplace
# iterations (tau = mean(u_j^2 + 1/H_j), sum_j A_j'(y_j - mu(u_j)) = 0 at the
# posterior modes u_j).  Run: Rscript make_fixture.R
suppressMessages(library(lme4))
d <- cbpp
d$herd <- as.integer(as.character(d$herd))
p <- as.integer(d$period)
rows <- do.call(rbind, lapply(seq_len(nrow(d)), function(i) {
  data.frame(herd = d$herd[i], y = rep(c(1L, 0L), c(d$incidence[i], d$size[i] - d$incidence[i])),
             p2 = as.integer(p[i] == 2), p3 = as.integer(p[i] == 3), p4 = as.integer(p[i] == 4))
}))
rows <- rows[order(rows$herd), ]
writeLines(sprintf("%4d%2d%2d%2d%2d", rows$herd, rows$y, rows$p2, rows$p3, rows$p4), "l1.dat")
writeLines(sprintf("%4d%4.1f", sort(unique(rows$herd)), 1.0), "l2.dat")

out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
for (q in c(1, 25)) {
  fit <- glmer(y ~ p2 + p3 + p4 + (1 | herd), rows, binomial, nAGQ = q,
               control = glmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
  key <- if (q == 1) "laplace" else "agq"
  fe <- fixef(fit)
  for (k in 1:4) put(paste0(key, "_gamma", k - 1), fe[k])
  put(paste0(key, "_tau"), as.numeric(VarCorr(fit)$herd))
  put(paste0(key, "_deviance"), -2 * as.numeric(logLik(fit)))
}

# First-order EM-Laplace fixed point, from the quadrature estimates.
X <- cbind(1, rows$p2, rows$p3, rows$p4)
units <- split(seq_len(nrow(rows)), rows$herd)
gam <- fe; tau <- as.numeric(VarCorr(fit)$herd)
u <- rep(0, length(units))
modes <- function(gam, tau, u) {
  for (it in 1:200) {
    for (j in seq_along(units)) {
      k <- units[[j]]
      mu <- 1 / (1 + exp(-(drop(X[k, ] %*% gam) + u[j])))
      u[j] <- u[j] + (sum(rows$y[k] - mu) - u[j] / tau) / (1 / tau + sum(mu * (1 - mu)))
    }
  }
  u
}
for (outer in 1:3000) {
  u <- modes(gam, tau, u)
  H <- numeric(length(units))
  S <- rep(0, 4); F <- matrix(0, 4, 4)
  for (j in seq_along(units)) {
    k <- units[[j]]
    mu <- 1 / (1 + exp(-(drop(X[k, ] %*% gam) + u[j])))
    H[j] <- 1 / tau + sum(mu * (1 - mu))
    S <- S + t(X[k, ]) %*% (rows$y[k] - mu)
    F <- F + t(X[k, ]) %*% (X[k, ] * (mu * (1 - mu)))
  }
  tau_new <- mean(u^2 + 1 / H)
  step <- solve(F, S)
  gam <- gam + drop(step)
  change <- max(abs(c(step / gam, (tau_new - tau) / tau)))
  tau <- tau_new
  if (change < 1e-10) break
}
for (k in 1:4) put(paste0("eml1_gamma", k - 1), gam[k])
put("eml1_tau", tau)
writeLines(out, "expected.txt")
