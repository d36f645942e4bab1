# References of the table of distribution and link pairs (glm_test.cpp, DistributionLinkPairs):
# every pair the model check admits, fitted to pairs.dat (make_pairs.R) by glm, glm.nb, clm and
# multinom, or, where no R function fits the model, at its exact maximum (optim, then Newton
# steps of numeric derivatives). Writes pairs.ref: per case a line "case <name>", then
# "m2ll", "aic", "bic" (-2 ln L whole, the criteria counting an estimated dispersion) and
# "p<TAB>label<TAB>estimate<TAB>standard error" under the labels DesignFit prints. Standard
# errors: the expected information of the regression weights (as glm's), the observed one of the
# cumulative links (clm's), the dispersion's own curvature. Run here: Rscript reference.R
suppressMessages({library(MASS); library(ordinal); library(nnet); library(numDeriv)})
d <- read.table("pairs.dat", col.names = c("x", "b", "tr", "s", "cnt", "nb", "pos", "ig", "nor", "c1", "c2", "c3"))
n <- nrow(d)
tight <- glm.control(epsilon = 1e-14, maxit = 500)
glm <- function(...) { m <- stats::glm(...); stopifnot(m$converged); m }
out <- character()
put <- function(name, m2ll, k, labels, est, se) {
  out <<- c(out, paste("case", name), sprintf("m2ll %.12g", m2ll), sprintf("aic %.12g", m2ll + 2 * k),
            sprintf("bic %.12g", m2ll + k * log(n)), sprintf("p\t%s\t%.12g\t%.12g", labels, est, se))
}
lab <- c("intcept", "x")
# DesignFit's PWR[n]: eta = mu^n, R's power(n) for n > 0 (power() takes the log link for n <= 0)
links <- list(LOGIT = "logit", CLL = "cloglog", PROBIT = "probit", LOG = "log", IDEN = "identity",
              "PWR[-1]" = "inverse", "PWR[-2]" = "1/mu^2")
linkOf <- function(l) if (is.null(links[[l]])) power(as.numeric(sub("PWR\\[(.*)\\]", "\\1", l))) else make.link(links[[l]])
# a start inside the range of every link: the model of the means of the data
startOf <- function(lk, mu) coef(lm(lk$linkfun(mu) ~ d$x))

# Bernoulli and binomial: glm, the expected information
for (l in c("LOGIT", "CLL", "PROBIT", "LOG", "IDEN", "PWR[2]")) {
  lk <- linkOf(l)
  m <- glm(b ~ x, family = binomial(lk), data = d, control = tight, start = startOf(lk, (d$b + 0.5) / 2))
  put(paste0("ber_", tolower(sub("\\[.*", "", l))), -2 * as.numeric(logLik(m)), 2, lab, coef(m), sqrt(diag(vcov(m))))
}
for (l in c("LOGIT", "CLL", "PROBIT", "LOG", "IDEN", "PWR[-1]")) {
  lk <- linkOf(l)
  m <- glm(cbind(s, tr - s) ~ x, family = binomial(lk), data = d, control = tight,
           start = startOf(lk, (d$s + 0.5) / (d$tr + 1)))
  put(paste0("bin_", tolower(sub("\\[.*", "", l))), -2 * as.numeric(logLik(m)), 2, lab, coef(m), sqrt(diag(vcov(m))))
}
# Poisson: glm
for (l in c("LOG", "IDEN", "PWR[2]")) {
  lk <- linkOf(l)
  m <- glm(cnt ~ x, family = poisson(lk), data = d, control = tight, start = startOf(lk, d$cnt + 0.1))
  put(paste0("poi_", tolower(sub("\\[.*", "", l))), -2 * as.numeric(logLik(m)), 2, lab, coef(m), sqrt(diag(vcov(m))))
}
# negative binomial, dispersion 1/theta estimated: the weights and theta alternated to the
# tolerance of the doubles (glm.nb where it takes the link, for the same point)
for (l in c("LOG", "IDEN", "PWR[-1]")) {
  lk <- linkOf(l)
  th <- theta.ml(d$nb, rep(mean(d$nb), n), limit = 100)
  m <- glm(nb ~ x, family = negative.binomial(th, lk), data = d, control = tight, start = startOf(lk, d$nb + 0.1))
  for (it in 1:200) {
    last <- th
    th <- theta.ml(d$nb, fitted(m), limit = 200, eps = 1e-14)
    m <- glm(nb ~ x, family = negative.binomial(th, lk), data = d, control = tight, start = coef(m))
    if (abs(th - last) <= 1e-13 * th) break
  }
  if (l != "PWR[-1]") {
    nb <- if (l == "LOG") glm.nb(nb ~ x, data = d, link = log, control = tight)
          else glm.nb(nb ~ x, data = d, link = identity, control = tight, start = coef(m))
    cat(l, "glm.nb theta", nb$theta, "alternated", th, "\n")
  }
  mu <- fitted(m)
  ll <- sum(dnbinom(d$nb, size = th, mu = mu, log = TRUE))
  put(paste0("nbin_", tolower(sub("\\[.*", "", l))), -2 * ll, 3, c(lab, "DISPERSN"), c(coef(m), 1 / th),
      c(sqrt(diag(vcov(m, dispersion = 1))), attr(th, "SE") / th^2))
}
# normal, dispersion fixed at 1: glm with the standard errors of dispersion 1
for (l in c("LOG", "IDEN", "PWR[2]")) {
  lk <- linkOf(l)
  m <- glm(nor ~ x, family = gaussian(lk), data = d, control = tight, start = startOf(lk, d$nor))
  mu <- fitted(m)
  put(paste0("nor_", tolower(sub("\\[.*", "", l))), sum((d$nor - mu)^2) + n * log(2 * pi), 2, lab, coef(m),
      sqrt(diag(summary(m, dispersion = 1)$cov.unscaled)))
}
# inverse Gaussian, dispersion estimated: the mean unit deviance is its maximum
for (l in c("LOG", "IDEN", "PWR[-2]")) {
  lk <- linkOf(l)
  m <- glm(ig ~ x, family = inverse.gaussian(lk), data = d, control = tight, start = startOf(lk, d$ig))
  mu <- fitted(m); phi <- deviance(m) / n
  ll <- sum(-0.5 * log(2 * pi * phi * d$ig^3) - (d$ig - mu)^2 / (2 * phi * mu^2 * d$ig))
  put(paste0("invg_", tolower(sub("\\[.*", "", l))), -2 * ll, 3, c(lab, "DISPERSN"), c(coef(m), phi),
      c(sqrt(diag(summary(m, dispersion = phi)$cov.unscaled * phi)), phi * sqrt(2 / n)))
}
# gamma, dispersion 1/shape estimated (gamma.shape)
for (l in c("LOG", "IDEN", "PWR[-1]")) {
  lk <- linkOf(l)
  m <- glm(pos ~ x, family = Gamma(lk), data = d, control = tight, start = startOf(lk, d$pos))
  sh <- gamma.shape(m, it.lim = 200, eps.max = 1e-14)
  mu <- fitted(m); phi <- 1 / sh$alpha
  ll <- sum(dgamma(d$pos, shape = sh$alpha, rate = sh$alpha / mu, log = TRUE))
  put(paste0("gam_", tolower(sub("\\[.*", "", l))), -2 * ll, 3, c(lab, "DISPERSN"), c(coef(m), phi),
      c(sqrt(diag(summary(m, dispersion = phi)$cov.unscaled * phi)), sh$SE / sh$alpha^2))
}

# multinomial, baseline-category logit with the last category the reference: multinom
Y <- as.matrix(d[, c("c1", "c2", "c3")])
cat3 <- factor(max.col(Y), levels = c(3, 1, 2))
m <- multinom(cat3 ~ x, data = d, trace = FALSE, reltol = 1e-15, maxit = 1000, Hess = TRUE)
est <- coef(m)  # rows: category 1, 2; columns: intercept, x
V <- solve(m$Hessian)
put("mul_logit", 2 * m$value, 4, c("intcept 1", "intcept 2", "x 1", "x 2"),
    c(est[1, 1], est[2, 1], est[1, 2], est[2, 2]), sqrt(diag(V))[c(1, 3, 2, 4)])

# cumulative links: clm, whose model F(theta_j - x beta) is DesignFit's F(alpha_j + x b) with b = -beta
ord <- factor(max.col(Y), ordered = TRUE)
for (l in c("OLOGIT", "OPROBIT", "OCLL")) {
  m <- clm(ord ~ x, data = d, link = switch(l, OLOGIT = "logit", OPROBIT = "probit", OCLL = "cloglog"),
           control = clm.control(gradTol = 1e-13, maxIter = 500))
  put(paste0("mul_", tolower(l)), -2 * as.numeric(logLik(m)), 3, c("Alpha1", "Alpha2", "x"),
      c(coef(m)[1:2], -coef(m)[3]), sqrt(diag(vcov(m))))
}

# multinomial with each category but the last its own F(alpha_j + x b) (CLL, PROBIT, LOG), the last
# the rest: no R function fits it; the exact maximum (optim, then Newton steps of numeric
# derivatives), standard errors from the expected information sum A' S^-1 A of the first two
# categories (A their derivatives in the parameters, S their multinomial covariance)
for (l in c("CLL", "PROBIT", "LOG")) {
  F <- switch(l, CLL = function(t) -expm1(-exp(t)), PROBIT = pnorm, LOG = exp)
  prob <- function(th, i) { p <- F(th[1:2] + th[3] * d$x[i]); c(p, 1 - sum(p)) }
  ll <- function(th) { s <- 0; for (i in 1:n) { p <- prob(th, i); if (any(p <= 0)) return(-Inf); s <- s + sum(Y[i, ] * log(p)) }; s }
  th <- optim(c(-1, -1.5, 0), function(t) -ll(t), control = list(reltol = 1e-15, maxit = 5000))$par
  for (it in 1:20) th <- th - solve(hessian(ll, th), grad(ll, th))
  info <- matrix(0, 3, 3)
  for (i in 1:n) {
    p <- prob(th, i)[1:2]
    A <- jacobian(function(t) prob(t, i)[1:2], th)
    info <- info + t(A) %*% solve(diag(p) - p %*% t(p)) %*% A
  }
  cat(l, "gradient at the maximum", grad(ll, th), "\n")
  put(paste0("mul_", tolower(l)), -2 * ll(th), 3, c("Alpha1", "Alpha2", "x"), th, sqrt(diag(solve(info))))
}
writeLines(out, "pairs.ref")
