# The maximum of the likelihood of small.mdm (the first two level-3 units of sim.mdm, see
# make_fixture.R): with two level-3 units and a level-3 predictor the level-3 variance is 0 at the
# maximum (glmer's Laplace fit: 1e-10), where the likelihood is that of the two-level model, here by
# 20-point adaptive quadrature (exact to the printed digits). Prints the "small boundary" lines of
# expected.txt (run in this folder).
set.seed(20240611)
d <- expand.grid(i = 1:15, j = 1:8, k = 1:40)
u <- rnorm(40, 0, sqrt(.5)); r <- rnorm(320, 0, sqrt(.8))
X <- round(rnorm(4800), 3)
W <- rep(round(rnorm(320), 3), each = 15)
Z <- rep(round(rnorm(40), 3), each = 120)
Y <- rbinom(4800, 1, plogis(-.4 + .7*X + .5*W - .6*Z + u[d$k] + r[(d$k-1)*8 + d$j]))
m <- (d$k - 1) * 8 + d$j
dd <- data.frame(Y, X, W, Z, m, k = d$k)[d$k <= 2, ]
suppressMessages(library(lme4))
full <- glmer(Y ~ X + W + Z + (1 | m) + (1 | k), data = dd, family = binomial)
stopifnot(VarCorr(full)$k[1] < 1e-6)
fit <- glmer(Y ~ X + W + Z + (1 | m), data = dd, family = binomial, nAGQ = 20,
             control = glmerControl(optimizer = "bobyqa"))
cat("small boundary gamma (intercept, X, W, Z)", sprintf("%.8f", fixef(fit)), "\n")
cat("small boundary Tau(pi)", sprintf("%.8f", VarCorr(fit)$m[1]), "\n")
