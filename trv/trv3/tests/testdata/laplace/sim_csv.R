# Writes sim.csv, the records of sim.mdm (the data lines of make_fixture.R, same seed) for
# laplace6_reference.py: level-3 unit k, level-2 unit m, Y, X, W, Z.
set.seed(20240611)
d <- expand.grid(i = 1:15, j = 1:8, k = 1:40)
u <- rnorm(40, 0, sqrt(.5)); r <- rnorm(320, 0, sqrt(.8))
X <- round(rnorm(4800), 3)
W <- rep(round(rnorm(320), 3), each = 15)
Z <- rep(round(rnorm(40), 3), each = 120)
Y <- rbinom(4800, 1, plogis(-.4 + .7*X + .5*W - .6*Z + u[d$k] + r[(d$k-1)*8 + d$j]))
m <- (d$k - 1) * 8 + d$j
write.csv(data.frame(k = d$k, m = m, Y = Y, X = X, W = W, Z = Z), "sim.csv", row.names = FALSE)
