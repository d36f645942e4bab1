# References of the criteria and orders table (glm_test.cpp, AnyCriterionAndAnyOrderEndAtTheMaximum).
# Writes criteria.ref in the form of ../pairs/pairs.ref: per case "case <name>", "m2ll", "aic",
# "bic" (-2 ln L whole, the criteria counting the estimated dispersion) and
# "p<TAB>label<TAB>estimate<TAB>standard error" under the labels DesignFit prints.
#   clotting.dat  R's clotting data (McCullagh and Nelder, the example of ?glm): time, lu = log(u),
#                 lot (1, 2); an inverse-Gaussian model of time on lu and lot (effect-coded),
#                 log link, the dispersion by maximum likelihood (deviance / n); without a design
#                 the standard errors are model-based: the expected information of the weights,
#                 the dispersion's own curvature (phi sqrt(2 / n)).
#   sal.dat       carData::Salaries: rank (1 AsstProf, 2 AssocProf, 3 Prof), discipline (1: B),
#                 yrs.since.phd, yrs.service, sex (1: Male), salary; a normal model of salary on
#                 phd, serv, male and disc, log or identity link, the variance by maximum
#                 likelihood (RSS / n), stratified by rank (every case its own PSU): the
#                 linearization covariance of svyglm's recipe, the expected information as the
#                 bread (the weights and the variance apart: their expected cross information is 0)
#                 and the between-case meat of each stratum with n_h / (n_h - 1).
#   trees.dat     R's trees data: volume, girth, height; gamma and inverse-Gaussian models of
#                 volume on girth and height, log link, the dispersion by maximum likelihood (the
#                 gamma's 1 / shape at glm's means, the inverse Gaussian's deviance / n), model-based
#                 standard errors as for clotting (the gamma dispersion's from the curvature of the
#                 shape, n (trigamma(a) - 1 / a)).
# Run here: Rscript reference.R
out <- character()
put <- function(name, m2ll, k, n, labels, est, se) {
  out <<- c(out, paste("case", name), sprintf("m2ll %.12g", m2ll), sprintf("aic %.12g", m2ll + 2 * k),
            sprintf("bic %.12g", m2ll + k * log(n)), sprintf("p\t%s\t%.12g\t%.12g", labels, est, se))
}
tight <- glm.control(epsilon = 1e-15, maxit = 200)

clotting <- function(name, unit) {
  d <- read.table("clotting.dat", col.names = c("time", "lu", "lot"))
  d$time <- d$time * unit
  d$lot1 <- ifelse(d$lot == 1, 1, -1)
  m <- glm(time ~ lu + lot1, family = inverse.gaussian(link = "log"), data = d, control = tight)
  n <- nrow(d); mu <- fitted(m); y <- d$time
  phi <- sum((y - mu)^2 / (y * mu^2)) / n
  m2ll <- -2 * sum(-0.5 * log(2 * pi * phi * y^3) - (y - mu)^2 / (2 * phi * y * mu^2))
  se <- sqrt(diag(summary(m, dispersion = phi)$cov.scaled))
  sephi <- phi * sqrt(2 / n)
  put(name, m2ll, 4, n, c("intcept", "lu", "lot1", "DISPERSN", "SCALE"), c(coef(m), phi, sqrt(phi)),
      c(se, sephi, sephi / (2 * sqrt(phi))))
}
clotting("clotting", 1)
clotting("clotting_hours", 1 / 60)

salaries <- function(name, link, unit) {
  d <- read.table("sal.dat", col.names = c("rk", "disc", "phd", "serv", "male", "salary"))
  d$salary <- d$salary * unit
  m <- glm(salary ~ phd + serv + male + disc, family = gaussian(link = link), data = d, control = tight,
           start = if (link == "log") c(log(mean(d$salary)), 0, 0, 0, 0) else NULL)
  X <- model.matrix(m); mu <- fitted(m); r <- d$salary - mu; n <- nrow(d)
  s2 <- sum(r^2) / n
  dmu <- if (link == "log") mu else rep(1, n)
  Q <- solve(t(X) %*% (X * dmu^2) / s2)
  S <- cbind(X * (dmu * r / s2), r^2 / (2 * s2^2) - 1 / (2 * s2))
  M <- matrix(0, 6, 6)
  for (h in unique(d$rk)) {
    i <- d$rk == h; nh <- sum(i)
    Z <- sweep(S[i, , drop = FALSE], 2, colMeans(S[i, , drop = FALSE]))
    M <- M + nh / (nh - 1) * t(Z) %*% Z
  }
  B <- matrix(0, 6, 6); B[1:5, 1:5] <- Q; B[6, 6] <- 2 * s2^2 / n
  se <- sqrt(diag(B %*% M %*% B))
  m2ll <- n * log(2 * pi * s2) + n
  put(name, m2ll, 6, n, c("intcept", "phd", "serv", "male", "disc", "DISPERSN", "SCALE"), c(coef(m), s2, sqrt(s2)),
      c(se, se[6] / (2 * sqrt(s2))))
}
salaries("salaries_log", "log", 1)
salaries("salaries_log_thousands", "log", 1e-3)
salaries("salaries_identity", "identity", 1)

trees_fit <- function(name, family, unit) {
  d <- read.table("trees.dat", col.names = c("volume", "girth", "height"))
  d$volume <- d$volume * unit
  y <- d$volume; n <- nrow(d)
  if (family == "gamma") {
    m <- glm(volume ~ girth + height, family = Gamma(link = "log"), data = d, control = tight)
    mu <- fitted(m)
    a <- optimize(function(a) sum(dgamma(y, shape = a, rate = a / mu, log = TRUE)), c(1, 1e5), maximum = TRUE,
                  tol = 1e-14)$maximum
    phi <- 1 / a
    m2ll <- -2 * sum(dgamma(y, shape = a, rate = a / mu, log = TRUE))
    sephi <- 1 / sqrt(n * (trigamma(a) - 1 / a)) / a^2
  } else {
    m <- glm(volume ~ girth + height, family = inverse.gaussian(link = "log"), data = d, control = tight)
    mu <- fitted(m)
    phi <- sum((y - mu)^2 / (y * mu^2)) / n
    m2ll <- -2 * sum(-0.5 * log(2 * pi * phi * y^3) - (y - mu)^2 / (2 * phi * y * mu^2))
    sephi <- phi * sqrt(2 / n)
  }
  se <- sqrt(diag(summary(m, dispersion = phi)$cov.scaled))
  put(name, m2ll, 4, n, c("intcept", "girth", "height", "DISPERSN"), c(coef(m), phi), c(se, sephi))
}
trees_fit("trees_gamma", "gamma", 1)
trees_fit("trees_invgauss_thousands", "invgauss", 1000)

writeLines(out, "criteria.ref")
