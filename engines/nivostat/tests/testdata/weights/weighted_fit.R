# Pastes with sampling weights at the three levels ("one batch sample strength w1 w2 w3"): the
# weight of a unit is the value in its first record (later records carry other values, ignored).
# Scales the weights (all three levels given), maximises the likelihood of the model whose level-1,
# level-2 and level-3 variances are divided by the record's scaled weights, and prints the
# estimates, the deviance, the sandwich standard errors and the chi-square scale factor.
library(lme4)
d <- Pastes[order(Pastes$batch, Pastes$cask), ]
b <- as.integer(d$batch)
s <- as.integer(factor(d$sample, levels = unique(d$sample)))
n <- nrow(d)
first2 <- !duplicated(s); first3 <- !duplicated(b)
w1 <- 1 + (seq_len(n) %% 3) * 0.5
w2 <- ifelse(first2, 1 + (s %% 4) * 0.25, 9)
w3 <- ifelse(first3, 1 + (b %% 2), 7)
write.table(data.frame(1, b, s, d$strength, w1, w2, w3), "pastesw.dat", row.names = FALSE, col.names = FALSE)
y <- d$strength
# the weights of the units: value in the first record
W1 <- w1; W2 <- w2[first2]; W3 <- w3[first3]
size1 <- as.vector(table(s)); size2 <- as.vector(tapply(s, b, function(x) length(unique(x))))
unit3 <- b[first2]  # level-3 unit of each level-2 unit
# scaling with all three levels weighted: normalise level 3, nest levels 2 and 1, the level-1
# multiplier, normalise level 2
W3 <- W3 * length(W3) / sum(W3)
S2 <- tapply(W2, unit3, sum)
W2 <- W3[unit3] * size2[unit3] * W2 / S2[unit3]
U1 <- tapply(W1, s, sum)
W1 <- size1[s] * W2[s] * W1 / U1[s]
c1 <- n / sum(W1)
W2 <- W2 * length(W2) / sum(W2)
pop <- c(1 - sum(W2) / sum(W1), 1 - sum(W3) / sum(W2))
cat("pop factors", format(pop, digits = 10), "\n")
r1 <- 1 / sqrt(c1 * W1); r2 <- 1 / sqrt(W2[s]); r3 <- 1 / sqrt(W3[b])
cat("first triple", format(c(r1[1], r2[1], r3[1]), digits = 10), "\n")
# V of each batch from theta = (level-3, level-2, level-1 variance)
G <- function(k) {
  i <- which(b == k)
  list(i = i, G = list(outer(r3[i], r3[i]), outer(r2[i], r2[i]) * outer(s[i], s[i], "=="), diag(r1[i]^2, length(i))))
}
units <- lapply(sort(unique(b)), G)
Vof <- function(u, th) th[1] * u$G[[1]] + th[2] * u$G[[2]] + th[3] * u$G[[3]]
gls <- function(th) {
  A <- 0; v <- 0
  for (u in units) { Vi <- solve(Vof(u, th)); A <- A + sum(Vi); v <- v + sum(Vi %*% y[u$i]) }
  v / A
}
dev <- function(lth) {
  th <- exp(lth); beta <- gls(th); t <- 0
  for (u in units) {
    V <- Vof(u, th); r <- y[u$i] - beta
    t <- t + as.numeric(determinant(V)$modulus) + sum(r * solve(V, r)) + length(u$i) * log(2 * pi)
  }
  t
}
o <- optim(log(c(1, 8, 0.7)), dev, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
th <- exp(o$par); beta <- gls(th)
cat("beta", format(beta, digits = 10), "theta", format(th, digits = 10), "deviance", format(o$value, digits = 12), "\n")
# fixed sandwich
A <- 0; S <- 0
for (u in units) {
  Vi <- solve(Vof(u, th)); A <- A + sum(Vi); g <- sum(Vi %*% (y[u$i] - beta)); S <- S + pop[1] * g^2
}
cf <- S / A^2
s1 <- 1 / (A * cf)
cat("fixed SE", format(sqrt(cf), digits = 10), "\n")
# random sandwich
I <- matrix(0, 3, 3); Sr <- matrix(0, 3, 3)
for (u in units) {
  Vi <- solve(Vof(u, th)); r <- y[u$i] - beta
  Ik <- outer(1:3, 1:3, Vectorize(function(a, c) sum(diag(Vi %*% u$G[[a]] %*% Vi %*% u$G[[c]]))))
  g <- sapply(1:3, function(a) sum(r * (Vi %*% u$G[[a]] %*% Vi %*% r)) - sum(diag(Vi %*% u$G[[a]])))
  I <- I + Ik; Sr <- Sr + outer(g, g)
}
C0 <- solve(I)
Sm <- C0 %*% Sr %*% C0
Sm[3, 3] <- Sm[3, 3] * pop[1]
C <- 0.5 * Sm
s2 <- 3 / sum(diag(C %*% I))
cat("random SE", format(sqrt(diag(Sm)), digits = 10), "\n")
cat("chi-square scale factor", format(0.5 * (s1 + s2), digits = 10), "\n")

# The two-level form (ID2 = sample, records as level-1 units) with WEIGHT1 = w1 and WEIGHT2 = w2:
# both levels normalised to mean 1, no population factors.
V1 <- w1 * n / sum(w1)
V2 <- w2[first2]; V2 <- V2 * length(V2) / sum(V2)
q1 <- 1 / sqrt(V1); q2 <- 1 / sqrt(V2[s])
units <- lapply(sort(unique(s)), function(g) {
  i <- which(s == g)
  list(i = i, G = list(outer(q2[i], q2[i]), diag(q1[i]^2, length(i))))
})
Vof <- function(u, th) th[1] * u$G[[1]] + th[2] * u$G[[2]]
o <- optim(log(c(8, 0.7)), dev, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
th <- exp(o$par); beta <- gls(th)
cat("two-level beta", format(beta, digits = 10), "theta", format(th, digits = 10), "deviance", format(o$value, digits = 12), "\n")
A <- 0; S <- 0; I <- matrix(0, 2, 2); Sr <- matrix(0, 2, 2)
for (u in units) {
  Vi <- solve(Vof(u, th)); r <- y[u$i] - beta
  A <- A + sum(Vi); S <- S + sum(Vi %*% r)^2
  I <- I + outer(1:2, 1:2, Vectorize(function(a, c) sum(diag(Vi %*% u$G[[a]] %*% Vi %*% u$G[[c]]))))
  g <- sapply(1:2, function(a) sum(r * (Vi %*% u$G[[a]] %*% Vi %*% r)) - sum(diag(Vi %*% u$G[[a]])))
  Sr <- Sr + outer(g, g)
}
cf <- S / A^2; C0 <- solve(I); Sm <- C0 %*% Sr %*% C0
cat("two-level fixed SE", format(sqrt(cf), digits = 10), "random SE", format(sqrt(diag(Sm)), digits = 10), "\n")
cat("two-level chi-square scale factor", format(0.5 * (1 / (A * cf) + 2 / sum(diag(0.5 * Sm %*% I))), digits = 10), "\n")

# Simulated data with 35 level-3 units (more than 30: the random covariance also takes the second
# population factor), 2 level-2 units of 3 records each, weighted at level 2 only ("one g3 g2 y w"):
# level 2 normalised, level 3 its mean, level 1 the level-2 weight with the multiplier N1/sum.
set.seed(7)
g3 <- rep(1:35, each = 6); g2 <- rep(1:70, each = 3); N <- length(g3)
yy <- 10 + rnorm(35, sd = 1.5)[g3] + rnorm(70, sd = 2)[g2] + rnorm(N)
ww <- rep(round(runif(70, 0.5, 3), 2), each = 3)
write.table(data.frame(1, g3, g2, round(yy, 4), ww), "sim35.dat", row.names = FALSE, col.names = FALSE)
y <- round(yy, 4)
Q2 <- ww[!duplicated(g2)]; Q2 <- Q2 * 70 / sum(Q2)
Q3 <- tapply(Q2, rep(1:35, each = 2), mean); Q3 <- Q3 * 35 / sum(Q3)
Q1 <- Q2[g2]; c1 <- N / sum(Q1)
pop <- c(1 - sum(Q2) / sum(Q1), 1 - sum(Q3) / sum(Q2))
cat("sim35 pop factors", format(pop, digits = 10), "\n")
p1 <- 1 / sqrt(c1 * Q1); p2 <- 1 / sqrt(Q2[g2]); p3 <- 1 / sqrt(Q3[g3])
units <- lapply(1:35, function(k) {
  i <- which(g3 == k)
  list(i = i, G = list(outer(p3[i], p3[i]), outer(p2[i], p2[i]) * outer(g2[i], g2[i], "=="), diag(p1[i]^2, length(i))))
})
Vof <- function(u, th) th[1] * u$G[[1]] + th[2] * u$G[[2]] + th[3] * u$G[[3]]
o <- optim(log(c(2, 4, 1)), dev, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
th <- exp(o$par); beta <- gls(th)
cat("sim35 beta", format(beta, digits = 10), "theta", format(th, digits = 10), "deviance", format(o$value, digits = 12), "\n")
A <- 0; S <- 0; I <- matrix(0, 3, 3); Sr <- matrix(0, 3, 3)
for (u in units) {
  Vi <- solve(Vof(u, th)); r <- y[u$i] - beta
  A <- A + sum(Vi); S <- S + pop[1] * sum(Vi %*% r)^2
  I <- I + outer(1:3, 1:3, Vectorize(function(a, c) sum(diag(Vi %*% u$G[[a]] %*% Vi %*% u$G[[c]]))))
  g <- sapply(1:3, function(a) sum(r * (Vi %*% u$G[[a]] %*% Vi %*% r)) - sum(diag(Vi %*% u$G[[a]])))
  Sr <- Sr + outer(g, g)
}
cf <- S / A^2; C0 <- solve(I); Sm <- C0 %*% Sr %*% C0
Sm[3, 3] <- Sm[3, 3] * pop[1]; Sm <- Sm * pop[2]
cat("sim35 fixed SE", format(sqrt(cf), digits = 10), "random SE", format(sqrt(diag(Sm)), digits = 10), "\n")
cat("sim35 chi-square scale factor", format(0.5 * (1 / (A * cf) + 3 / sum(diag(0.5 * Sm %*% I))), digits = 10), "\n")
