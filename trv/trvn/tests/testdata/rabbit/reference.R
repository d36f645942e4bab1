# References of the rabbit fixture (MASS::Rabbit: 10 runs x 6 doses, BPCHANGE on
# LDOSE = log(dose) with MDL on the intercept), by full maximum likelihood.
# Prints expected.txt:   Rscript reference.R > expected.txt   (in this folder)
# The unrestricted model (a free 6 x 6 covariance matrix of a run's doses, every
# run complete): D = the mean of r r' given the gammas, and the gammas solve
# their GLS equation with that D; solved by Newton steps on that equation.
library(numDeriv)
d <- read.table("l1.dat")
names(d) <- c("run", "bp", "ldose", paste0("d", 1:6))
mdl <- read.table("l2.dat", col.names = c("run", "mdl"))
d <- merge(d, mdl, by = "run", sort = FALSE)
d$occ <- max.col(as.matrix(d[, paste0("d", 1:6)]))
d <- d[order(d$run, d$occ), ]
runs <- split(seq_len(nrow(d)), d$run)
X <- cbind(1, d$mdl, d$ldose)
y <- d$bp
S <- function(b) Reduce(`+`, lapply(runs, function(ix) { r <- y[ix] - X[ix, ] %*% b; r %*% t(r) })) / length(runs)
deviance <- function(b) length(runs) * (as.numeric(determinant(S(b))$modulus) + 6 + 6 * log(2 * pi))
score <- function(b) {
  Si <- solve(S(b))
  drop(Reduce(`+`, lapply(runs, function(ix) t(X[ix, ]) %*% Si %*% (y[ix] - X[ix, ] %*% b))))
}
gls_given <- function(b) {
  Si <- solve(S(b))
  A <- Reduce(`+`, lapply(runs, function(ix) t(X[ix, ]) %*% Si %*% X[ix, ]))
  drop(solve(A, Reduce(`+`, lapply(runs, function(ix) t(X[ix, ]) %*% Si %*% y[ix]))))
}
b <- drop(solve(crossprod(X), crossprod(X, y)))
for (i in 1:200) b <- gls_given(b)  # near the maximum (these steps crawl), then Newton's
for (i in 1:30) b <- b - solve(jacobian(score, b), score(b))
stopifnot(max(abs(score(b))) < 1e-8)
f <- function(key, x) cat(key, paste(sprintf("%.6f", x), collapse = " "), "\n")
f("unrestricted_gamma", b)
f("unrestricted_deviance", deviance(b))
# nlme's gls with a general correlation and a variance of each dose reaches the same deviance
library(nlme)
g <- gls(bp ~ mdl + ldose, correlation = corSymm(form = ~ occ | run), weights = varIdent(form = ~ 1 | occ),
         data = d, method = "ML", control = glsControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-10))
f("unrestricted_gls_deviance", -2 * logLik(g))
# The heterogeneous model (a variance of each dose, a random intercept) has a second, higher
# maximum with the intercept's variance 0: gls with a variance of each dose, started from
# each dose's variance of the outcome, reaches it.
v0 <- tapply(d$bp, d$occ, var)
h <- gls(bp ~ mdl + ldose, weights = varIdent(value = sqrt(v0[-1] / v0[1]), form = ~ 1 | occ), data = d,
         method = "ML", control = glsControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-12))
f("heterogeneous_tau0_deviance", -2 * logLik(h))
