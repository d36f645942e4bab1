# The references of the self-check table (self_check_test.cpp): one file <base>.ref per base fit,
# lines "m2ll v" (-2 ln L, whole), "pearson v", "deviance v" (the likelihood-ratio chi-square,
# where given), "aic v" and "bic v" (where given: -2 ln L plus 2 and ln n times the parameters
# estimated, an estimated dispersion among them) and "<label> estimate standard-error" under the
# labels DesignFit prints. Run in this folder: Rscript reference.R. The data:
#   ships.dat     MASS::ships (service > 0), as ../glm/make_glm.R writes it
#   counts.dat    20 counts (0 x 6, 1 x 5, 2 x 4, 3 x 2, 4, 5, 7)
#   underdispersed.dat  16 counts of a variance below their mean
#   articles.dat  pscl::bioChemists (915 doctoral students' articles) as art, fem (1: women),
#                 mar (1: married), kid5, phd, ment
#   menarche.dat  MASS::menarche as Menarche Total Age
#   ordinal.dat, ordinal100.dat, ordinal_wide.dat   make_ordinal.R
#   gamma.dat     make_gamma.R;   invgauss.dat   make_invgauss.R
#   insects.dat   InsectSprays (R datasets) as count and the spray's number
#   nearbound.dat 19 Poisson counts y on x (below)
suppressMessages({library(MASS); library(survey); library(ordinal)})
out <- function(base, m2ll, pearson, est, se, labels, deviance = NULL, k = NULL, n = NULL) {
  lines <- c(sprintf("m2ll %.12g", m2ll), sprintf("pearson %.12g", pearson),
             if (!is.null(deviance)) sprintf("deviance %.12g", deviance),
             if (!is.null(k)) sprintf(c("aic %.12g", "bic %.12g"), m2ll + c(2, log(n)) * k),
             sprintf("%s %.12g %.12g", labels, est, se))
  writeLines(lines, paste0(base, ".ref"))
}
tight <- glm.control(epsilon = 1e-15, maxit = 200)

# Poisson, log link, offset; effects coded to sum to zero with the last level left out
s <- read.table("ships.dat", col.names = c("y", "typ", "yr", "per", "lserv"))
for (v in c("typ", "yr", "per")) s[[v]] <- factor(s[[v]])
m <- glm(y ~ typ + yr + per + offset(lserv), family = poisson, data = s, control = tight,
         contrasts = list(typ = "contr.sum", yr = "contr.sum", per = "contr.sum"))
out("ships", -2 * as.numeric(logLik(m)), sum(residuals(m, "pearson")^2), coef(m), sqrt(diag(vcov(m))),
    c("intcept", paste0("typ", 1:4), paste0("yr", 1:3), "per1"))

# negative binomial, intercept only, dispersion alpha (variance mu + alpha mu^2): the exact
# maximum (mu = mean(y), alpha the root of its score) beside glm.nb
y <- scan("counts.dat", quiet = TRUE)
nb <- glm.nb(y ~ 1)
mu <- mean(y)
ll <- function(a) sum(lgamma(y + 1 / a) - lgamma(1 / a) - lgamma(y + 1) + y * log(a * mu) - (y + 1 / a) * log(1 + a * mu))
score <- function(a) { v <- 1 / a; sum(-(digamma(y + v) - digamma(v)) * v^2 + y / a - (y + v) * mu / (1 + a * mu) + v^2 * log(1 + a * mu)) }
a <- uniroot(score, c(0.1, 2), tol = 1e-15)$root
v <- 1 / a; M <- 1 + a * mu
curv <- sum(((trigamma(y + v) - trigamma(v)) * v + 2 * (digamma(y + v) - digamma(v))) * v^3 + y * mu^2 / M^2 - y / a^2 -
            2 * log(M) / a^3 + 2 * mu / (M * a^2) + mu^2 / (M^2 * a))
cat("glm.nb:", coef(nb), 1 / nb$theta, -2 * as.numeric(logLik(nb)), "exact:", log(mu), a, -2 * ll(a), "\n")
out("counts", -2 * ll(a), sum((y - mu)^2 / (mu * M)), c(log(mu), a),
    c(sqrt(1 / (length(y) * mu / M)), sqrt(-1 / curv)), c("intcept", "DISPERSN"), k = 2, n = length(y))
cat("counts: AIC(glm.nb)", AIC(nb), "exact", -2 * ll(a) + 4, "\n")

# negative binomial whose dispersion's maximum is inside though near the bound: at the means of
# a fit with the moment dispersion the likelihood falls from the bound, at the Poisson fit's it
# rises (the data drawn from a Poisson model, seed 12167 of a search for such data); glm.nb, then
# the dispersion and the weights alternated to the tolerance of the doubles
d <- read.table("nearbound.dat", col.names = c("y", "x"))
m <- suppressWarnings(glm.nb(y ~ x, data = d, control = glm.control(epsilon = 1e-14, maxit = 100)))
th <- m$theta
for (it in 1:200) {
  last <- th
  th <- suppressWarnings(theta.ml(d$y, fitted(m), limit = 200, eps = 1e-15))
  m <- glm(y ~ x, data = d, family = negative.binomial(th), control = tight, start = coef(m))
  if (abs(th - last) <= 1e-13 * th) break
}
mu <- fitted(m); a <- 1 / th; p <- glm(y ~ x, data = d, family = poisson)
cat("nearbound: derivative at the bound at the Poisson means", 0.5 * sum((d$y - fitted(p))^2 - d$y), " dispersion", a, "\n")
out("nearbound", -2 * sum(dnbinom(d$y, size = th, mu = mu, log = TRUE)), sum((d$y - mu)^2 / (mu * (1 + a * mu))),
    c(coef(m), a), c(sqrt(diag(vcov(m, dispersion = 1))), attr(th, "SE") / th^2), c("intcept", "x", "DISPERSN"),
    k = 3, n = nrow(d))

# negative binomial of counts whose variance is below their mean: the dispersion's maximum is
# on its bound of 0, the Poisson model (glm)
y <- scan("underdispersed.dat", quiet = TRUE)
m <- glm(y ~ 1, family = poisson, control = tight)
out("underdispersed", -2 * as.numeric(logLik(m)), sum(residuals(m, "pearson")^2), coef(m), sqrt(diag(vcov(m))),
    "intcept")

# negative binomial with covariates: glm.nb, then the dispersion (whose own iterations glm.nb
# stops at a relative 1e-4) and the weights alternated to the tolerance of the doubles
d <- read.table("articles.dat", col.names = c("art", "fem", "mar", "kid5", "phd", "ment"))
f <- art ~ fem + mar + kid5 + phd + ment
m <- glm.nb(f, data = d, control = glm.control(epsilon = 1e-14, maxit = 100))
th <- m$theta
for (it in 1:50) {
  last <- th
  th <- theta.ml(d$art, fitted(m), limit = 100, eps = 1e-15)
  m <- glm(f, data = d, family = negative.binomial(th), control = tight, start = coef(m))
  if (abs(th - last) <= 1e-14 * th) break
}
m$theta <- th; m$SE.theta <- attr(th, "SE")
cat("articles: glm.nb", format(1 / glm.nb(f, data = d)$theta, digits = 10), "refined", format(1 / th, digits = 12), "\n")
mu <- fitted(m); a <- 1 / m$theta
out("articles", -2 * as.numeric(logLik(m)), sum((d$art - mu)^2 / (mu * (1 + a * mu))), c(coef(m), a),
    c(sqrt(diag(vcov(m, dispersion = 1))), m$SE.theta / m$theta^2), c("intcept", "fem", "mar", "kid5", "phd", "ment", "DISPERSN"),
    deviance(m), k = 7, n = nrow(d))

# negative binomial of InsectSprays, whose dispersion's maximum is inside though small (theta
# 28.1): glm.nb, then the dispersion and the weights alternated as above; the sprays effect-coded
d <- read.table("insects.dat", col.names = c("count", "spray"))
d$spray <- factor(d$spray)
f <- count ~ spray
m <- glm.nb(f, data = d, contrasts = list(spray = "contr.sum"), control = glm.control(epsilon = 1e-14, maxit = 100))
th <- m$theta
for (it in 1:50) {
  last <- th
  th <- theta.ml(d$count, fitted(m), limit = 100, eps = 1e-15)
  m <- glm(f, data = d, family = negative.binomial(th), control = tight, start = coef(m),
           contrasts = list(spray = "contr.sum"))
  if (abs(th - last) <= 1e-14 * th) break
}
mu <- fitted(m); a <- 1 / th
cat("insects: glm.nb theta", glm.nb(f, data = d)$theta, "refined", th, "AIC(glm.nb)", AIC(glm.nb(f, data = d)), "\n")
out("insects", -2 * sum(dnbinom(d$count, size = th, mu = mu, log = TRUE)), sum((d$count - mu)^2 / (mu * (1 + a * mu))),
    c(coef(m), a), c(sqrt(diag(vcov(m, dispersion = 1))), attr(th, "SE") / th^2),
    c("intcept", paste0("sp", 1:5), "DISPERSN"), k = 7, n = nrow(d))

# binomial, complementary log-log link, grouped data
d <- read.table("menarche.dat", col.names = c("y", "n", "age"))
m <- glm(cbind(y, n - y) ~ age, family = binomial(link = "cloglog"), data = d, control = tight)
out("menarche", -2 * as.numeric(logLik(m)), sum(residuals(m, "pearson")^2), coef(m), sqrt(diag(vcov(m))),
    c("intcept", "age"))

# cumulative complementary log-log and probit: clm (tight) and polr beside it; DesignFit's model
# is F(alpha_j + x b), clm's and polr's F(theta_j - x beta)
for (b in list(c("ocll", "ordinal.dat", "cloglog"), c("oprobit", "ordinal.dat", "probit"),
               c("oprobit100", "ordinal100.dat", "probit"), c("ocll_wide", "ordinal_wide.dat", "cloglog"))) {
  d <- read.table(b[2], col.names = c("low", "mid", "high", "x"))
  d$y <- factor(ifelse(d$low == 1, 1, ifelse(d$mid == 1, 2, 3)), ordered = TRUE)
  m <- clm(y ~ x, data = d, link = b[3], control = clm.control(gradTol = 1e-12, maxIter = 200))
  p <- polr(y ~ x, data = d, method = b[3], Hess = TRUE)
  cat(b[1], "clm:", coef(m), -2 * as.numeric(logLik(m)), " polr:", p$zeta, coef(p), p$deviance, "\n")
  cdf <- if (b[3] == "probit") pnorm else function(t) -expm1(-exp(t))
  cum <- cbind(cdf(coef(m)[1] - coef(m)[3] * d$x), cdf(coef(m)[2] - coef(m)[3] * d$x))
  pe <- cbind(cum[, 1], cum[, 2] - cum[, 1])
  ind <- cbind(d$low, d$mid, d$high)
  pearson <- sum((ind[, 1:2] - pe[, 1:2])^2 / (pe[, 1:2] * (1 - pe[, 1:2])))
  out(b[1], -2 * as.numeric(logLik(m)), pearson, c(coef(m)[1:2], -coef(m)[3]), sqrt(diag(vcov(m))),
      c("Alpha1", "Alpha2", "x"))
}

# gamma, inverse link, dispersion 1/shape by maximum likelihood (gamma.shape)
d <- read.table("gamma.dat", col.names = c("st", "psu", "w", "x", "y"))
m <- glm(y ~ x, family = Gamma(link = "inverse"), data = d, control = tight)
sh <- gamma.shape(m, it.lim = 100, eps.max = 1e-14)
phi <- 1 / sh$alpha; mu <- fitted(m)
out("gamma_inverse", -2 * sum(dgamma(d$y, shape = sh$alpha, rate = sh$alpha / mu, log = TRUE)),
    sum((d$y - mu)^2 / (phi * mu^2)), c(coef(m), phi),
    c(sqrt(diag(summary(m, dispersion = phi)$cov.scaled)), sh$SE / sh$alpha^2), c("intcept", "x", "DISPERSN"),
    k = 3, n = nrow(d))

# inverse Gaussian, log link, dispersion by maximum likelihood (the mean unit deviance)
d <- read.table("invgauss.dat", col.names = c("x", "y"))
m <- glm(y ~ x, family = inverse.gaussian(link = "log"), data = d, control = tight)
mu <- fitted(m); n <- nrow(d); phi <- deviance(m) / n
out("invgauss", -2 * sum(-0.5 * log(2 * pi * phi * d$y^3) - (d$y - mu)^2 / (2 * phi * mu^2 * d$y)),
    sum((d$y - mu)^2 / (phi * mu^3)), c(coef(m), phi),
    c(sqrt(diag(summary(m, dispersion = phi)$cov.scaled)), phi * sqrt(2 / n)), c("intcept", "x", "DISPERSN"),
    k = 3, n = n)

# normal, identity link, the variance by maximum likelihood (SCALE = ML): lm with the variance
# RSS / n; Pearson at the dispersion 1, the residual sum of squares
d <- read.table("invgauss.dat", col.names = c("x", "y"))
m <- lm(y ~ x, data = d)
n <- nrow(d); s2 <- sum(residuals(m)^2) / n
out("normal", n * log(2 * pi * s2) + n, sum(residuals(m)^2), c(coef(m), s2),
    c(sqrt(diag(vcov(m)) * (n - 2) / n), s2 * sqrt(2 / n)), c("intcept", "x", "DISPERSN"), k = 3, n = n)
cat("normal: AIC(lm)", AIC(m), "BIC(lm)", BIC(m), "\n")

# Bernoulli, logit link: the lowest of the ordinal categories against the others
d <- read.table("ordinal.dat", col.names = c("low", "mid", "high", "x"))
m <- glm(low ~ x, family = binomial, data = d, control = tight)
out("bernoulli", -2 * as.numeric(logLik(m)), sum(residuals(m, "pearson")^2), coef(m), sqrt(diag(vcov(m))),
    c("intcept", "x"))

# Bernoulli, complementary log-log link: the model of the 1 of the same response (glm), whose
# estimates are not those of the log-log model of its 0 with the signs changed
m <- glm(low ~ x, family = binomial("cloglog"), data = d, control = tight)
m0 <- glm(1 - low ~ x, family = binomial("cloglog"), data = d, control = tight)
cat("bernoulli_cll: cloglog of 1", coef(m), " minus cloglog of 0", -coef(m0), "\n")
out("bernoulli_cll", -2 * as.numeric(logLik(m)), sum(residuals(m, "pearson")^2), coef(m), sqrt(diag(vcov(m))),
    c("intcept", "x"), k = 2, n = nrow(d))

# Poisson, identity link: the exact maximum by Newton's method from optim (glm's iterations
# stop at -2 ln L 2974.3899 here, short of it); standard errors from the expected information
d <- read.table("gamma.dat", col.names = c("st", "psu", "w", "x", "y"))
X <- cbind(1, d$x)
f <- function(b) { mu <- as.vector(X %*% b); if (any(mu <= 0)) return(Inf); -sum(d$y * log(mu) - mu - lgamma(d$y + 1)) }
b <- optim(c(1, 3), f, control = list(reltol = 1e-15))$par
for (it in 1:50) {
  mu <- as.vector(X %*% b)
  b <- b + solve(crossprod(X, X * (d$y / mu^2)), crossprod(X, d$y / mu - 1))
}
mu <- as.vector(X %*% b)
out("poisson_identity", 2 * f(b), sum((d$y - mu)^2 / mu), b, sqrt(diag(solve(crossprod(X, X / mu)))), c("intcept", "x"))

# gamma, log link, strata, PSUs and weights: svyglm's linearization; -2 ln L and Pearson at the
# dispersion 1 DesignFit keeps without DISPERSION = YES, on the weighted scale
d <- read.table("gamma.dat", col.names = c("st", "psu", "w", "x", "y"))
des <- svydesign(ids = ~psu, strata = ~st, weights = ~w, data = d, nest = TRUE)
m <- svyglm(y ~ x, design = des, family = Gamma(link = "log"), control = tight)
mu <- fitted(m)
out("gamma_design", 2 * sum(d$w * (log(mu) + d$y / mu)), sum(d$w * (d$y - mu)^2 / mu^2), coef(m),
    sqrt(diag(vcov(m))), c("intcept", "x"))
