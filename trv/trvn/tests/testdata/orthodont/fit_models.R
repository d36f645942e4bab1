# Reference fits of the TRVN estimation tests on nlme::Orthodont (distance on
# age, person-level random intercept and age slope); prints the lines of
# fit_expected.txt.   Rscript fit_models.R > fit_expected.txt
library(nlme)
d <- as.data.frame(Orthodont)
d$occ <- as.integer((d$age - 6) / 2)
f <- function(key, x) cat(key, paste(sprintf("%.6f", x), collapse = " "), "\n")
un <- gls(distance ~ age, data = d, correlation = corSymm(form = ~ occ | Subject),
          weights = varIdent(form = ~ 1 | occ), method = "ML")
N <- nrow(d); p <- 2
f("unrestricted_deviance", -2 * logLik(un))
f("unrestricted_gamma", coef(un))
f("unrestricted_se", sqrt(diag(vcov(un))) / sqrt(N / (N - p)))
ho <- lme(distance ~ age, random = ~ age | Subject, data = d, method = "ML")
f("homogeneous_deviance", -2 * logLik(ho))
f("homogeneous_gamma", fixef(ho))
tau <- getVarCov(ho)
f("homogeneous_tau", c(tau[1, 1], tau[2, 1], tau[2, 2]))
f("homogeneous_sigma2", ho$sigma^2)
he <- lme(distance ~ age, random = ~ age | Subject, weights = varIdent(form = ~ 1 | occ), data = d, method = "ML")
f("heterogeneous_deviance", -2 * logLik(he))
ll <- lme(distance ~ age, random = ~ age | Subject, weights = varExp(form = ~ age), data = d, method = "ML")
# ln sigma_t^2 = 2 ln sigma + 2 delta age
f("loglinear_deviance", -2 * logLik(ll))
f("loglinear_alpha", c(2 * log(ll$sigma), 2 * coef(ll$modelStruct$varStruct, unconstrained = FALSE)))
ar <- lme(distance ~ age, random = ~ 1 | Subject, correlation = corAR1(form = ~ occ | Subject), data = d, method = "ML")
f("autoregressive_deviance", -2 * logLik(ar))
f("autoregressive_rho", coef(ar$modelStruct$corStruct, unconstrained = FALSE))
f("autoregressive_sigma2", ar$sigma^2)
f("autoregressive_tau", getVarCov(ar)[1, 1])
# The homogeneous model's gamma SEs and the SEs of Tau and sigma^2 from the
# inverse expected information at the ML estimates.
Z <- cbind(1, c(8, 10, 12, 14))
V <- Z %*% tau %*% t(Z) + ho$sigma^2 * diag(4)
Vi <- solve(V)
dV <- list(Z %*% matrix(c(1, 0, 0, 0), 2) %*% t(Z), Z %*% matrix(c(0, 1, 1, 0), 2) %*% t(Z),
           Z %*% matrix(c(0, 0, 0, 1), 2) %*% t(Z), diag(4))
J <- length(unique(d$Subject))
info <- matrix(0, 4, 4)
for (a in 1:4) for (b in 1:4) info[a, b] <- 0.5 * J * sum(diag(Vi %*% dV[[a]] %*% Vi %*% dV[[b]]))
f("homogeneous_se", sqrt(diag(solve(J * t(Z) %*% Vi %*% Z))))
f("homogeneous_tau_se", sqrt(diag(solve(info)))[1:3])
f("homogeneous_sigma2_se", sqrt(diag(solve(info)))[4])
# Latent variable regression of the age slope on the intercept (homogeneous Tau).
f("lvr_b", tau[2, 1] / tau[1, 1])
f("lvr_var", tau[2, 2] - tau[2, 1]^2 / tau[1, 1])
# The graph file's AGE summary: mean, sd, percentiles sorted(age)[floor(k N / 100)] and the largest.
a <- sort(d$age)
f("age_summary", c(mean(a), sd(a), a[floor((0:99) * length(a) / 100) + 1], max(a)))
# Every fifth record left out (l1miss.dat, miss.mdmt): persons with missing occasions.
m <- d; m$Subject <- as.character(m$Subject)
m <- m[order(m$Subject, m$age), ]
drop <- (seq_len(nrow(m)) %% 5) == 0
lines <- readLines("l1.dat")
stopifnot(all(as.numeric(substr(lines, 5, 8)) == m$distance))
writeLines(lines[!drop], "l1miss.dat")
m <- m[!drop, ]
unm <- gls(distance ~ age, data = m, correlation = corSymm(form = ~ occ | Subject),
           weights = varIdent(form = ~ 1 | occ), method = "ML")
f("missing_unrestricted_deviance", -2 * logLik(unm))
hom <- lme(distance ~ age, random = ~ age | Subject, data = m, method = "ML")
f("missing_homogeneous_deviance", -2 * logLik(hom))
