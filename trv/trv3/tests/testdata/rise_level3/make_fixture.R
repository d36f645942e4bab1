# Bernoulli outcomes of 120 records in pairs (60 level-2 units) within 4 level-3 units: random
# intercepts at level 2 (sd 0.7) and level 3 (sd 0.8), a level-1 predictor X and a level-2
# predictor W. Writes l1.dat, l2.dat and l3.dat (run in this folder).
K <- 4; J <- 15; n <- 2
set.seed(5)
l3 <- rep(sprintf("K%d", 1:K), each = J * n)
l2 <- rep(sprintf("J%03d", 1:(K * J)), each = n)
u3 <- rnorm(K, 0, 0.8)[rep(1:K, each = J * n)]
u2 <- rnorm(K * J, 0, 0.7)[rep(1:(K * J), each = n)]
x <- round(rnorm(K * J * n), 2); w <- rep(rbinom(K * J, 1, 0.5), each = n)
y <- rbinom(K * J * n, 1, plogis(-0.3 + 0.8 * x + 0.6 * w + u3 + u2))
writeLines(sprintf("%-8s%-8s%17.8f%17.8f", l3, l2, y, x), "l1.dat")
first <- !duplicated(l2)
writeLines(sprintf("%-8s%-8s%17.8f", l3[first], l2[first], w[first]), "l2.dat")
writeLines(sprintf("%-8s%17.8f", sprintf("K%d", 1:K), 1), "l3.dat")
