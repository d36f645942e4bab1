# Writes pairs.dat, one data set for every distribution and link pair of DesignFit (glm_test.cpp,
# EveryDistributionAndLinkPair; the references come from reference.R): 80 cases of a covariate x
# in (0, 1) and the responses b (0/1), tr and s (trials and successes), cnt (Poisson counts), nb
# (negative-binomial counts), pos (gamma), ig (inverse Gaussian), nor (normal) and c1 c2 c3 (the
# indicator columns of three ordered categories). Run here: Rscript make_pairs.R
set.seed(143)
n <- 80
x <- round(runif(n, 0, 1), 3)
p <- 0.2 + 0.4 * x
b <- rbinom(n, 1, p)
tr <- sample(1:6, n, replace = TRUE)
s <- rbinom(n, tr, p)
cnt <- rpois(n, 2 + 3 * x)
nb <- rnbinom(n, mu = 2 + 3 * x, size = 3)
pos <- round(rgamma(n, shape = 4, rate = 4 / (2 + 3 * x)), 4)
rig <- function(mu, lambda) { nu <- rnorm(length(mu)); y <- nu^2
  z <- mu + mu^2 * y / (2 * lambda) - mu / (2 * lambda) * sqrt(4 * mu * lambda * y + mu^2 * y^2)
  ifelse(runif(length(mu)) <= mu / (mu + z), z, mu^2 / z) }
ig <- round(rig(2 + 3 * x, 20), 4)
nor <- round(1 + 2 * x + rnorm(n, sd = 0.5), 4)
eta <- 1.5 * x + rlogis(n)
cat3 <- cut(eta, c(-Inf, 0.2, 1.2, Inf), labels = FALSE)
d <- data.frame(x, b, tr, s, cnt, nb, pos, ig, nor, c1 = +(cat3 == 1), c2 = +(cat3 == 2), c3 = +(cat3 == 3))
write.table(d, "pairs.dat", row.names = FALSE, col.names = FALSE)
