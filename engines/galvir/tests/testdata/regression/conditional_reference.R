# Reference values of the conditional-correlation test (regression_test.cpp): writes the complete
# cases of psych::bfi O1, O2 (categories 1..6), AGE and EDUCATION (centred) to bfi.csv, fits both
# ordered probits with polr, and then, with the probits held fixed, finds the ML rho over the sum
# of ln rectangle probabilities (pbivnorm). The standard error is the inverse expected information
# of all parameters (thresholds, slopes, rho), its derivatives by central differences.
library(MASS); library(psych); library(pbivnorm)
b <- na.omit(bfi[, c("O1", "O2", "age", "education")])
d <- data.frame(O1 = b$O1, O2 = b$O2, AGE = b$age - mean(b$age), EDUCATION = b$education - mean(b$education))
write.csv(d, "bfi.csv", row.names = FALSE)
cat("n =", nrow(d), "\n")
show <- function(label, x) cat(label, "=", paste(sprintf("%.10g", x), collapse = ", "), "\n")
X <- as.matrix(d[, c("AGE", "EDUCATION")])
p1 <- polr(factor(O1, ordered = TRUE) ~ AGE + EDUCATION, data = d, method = "probit")
p2 <- polr(factor(O2, ordered = TRUE) ~ AGE + EDUCATION, data = d, method = "probit")
show("tau1", p1$zeta); show("beta1", coef(p1)); show("tau2", p2$zeta); show("beta2", coef(p2))
B <- 9
bounds <- function(tau, beta, y) {
  eta <- as.vector(X %*% beta); t <- c(-B, tau, B)
  list(lo = ifelse(y < 2, -B, t[y] - eta), up = ifelse(y >= length(tau) + 1, B, t[y + 1] - eta))
}
P2 <- function(h, k, r) pbivnorm(h, k, rep(r, length(h)))
rect <- function(l1, u1, l2, u2, r) P2(u1, u2, r) - P2(u1, l2, r) - P2(l1, u2, r) + P2(l1, l2, r)
b1 <- bounds(p1$zeta, coef(p1), d$O1); b2 <- bounds(p2$zeta, coef(p2), d$O2)
ll <- function(r) sum(log(pmax(rect(b1$lo, b1$up, b2$lo, b2$up, r), 1e-6)))
rho <- optimize(ll, c(-0.99, 0.99), maximum = TRUE, tol = 1e-10)$maximum
show("rho", rho)
# expected information over all cells of every case
K1 <- 6; K2 <- 6
cellprob <- function(th) {
  t1 <- th[1:5]; t2 <- th[6:10]; be1 <- th[11:12]; be2 <- th[13:14]; r <- th[15]
  e1 <- as.vector(X %*% be1); e2 <- as.vector(X %*% be2)
  c1 <- c(-B, t1, B); c2 <- c(-B, t2, B)
  out <- matrix(0, nrow(X), K1 * K2)
  for (i in 1:K1) for (j in 1:K2) {
    l1 <- if (i == 1) rep(-B, nrow(X)) else c1[i] - e1; u1 <- if (i == K1) rep(B, nrow(X)) else c1[i + 1] - e1
    l2 <- if (j == 1) rep(-B, nrow(X)) else c2[j] - e2; u2 <- if (j == K2) rep(B, nrow(X)) else c2[j + 1] - e2
    out[, (i - 1) * K2 + j] <- rect(l1, u1, l2, u2, r)
  }
  out
}
th <- c(p1$zeta, p2$zeta, coef(p1), coef(p2), rho)
P <- pmax(cellprob(th), 1e-6)
h <- 1e-5
D <- lapply(seq_along(th), function(k) { a <- th; a[k] <- a[k] + h; z <- th; z[k] <- z[k] - h; (cellprob(a) - cellprob(z)) / (2 * h) })
I <- matrix(0, length(th), length(th))
for (a in seq_along(th)) for (c in seq_len(a)) I[a, c] <- I[c, a] <- sum(D[[a]] * D[[c]] / P)
show("se of rho", sqrt(solve(I)[15, 15]))
# Alternative parameterization (AP): each ordinal variable's scale is s = 1/(tau_2 - tau_1); the
# conditional covariance is rho s1 s2 (its standard error times s1 s2), and the matrix elements
# (1 + b'Sb) s^2 and (rho + b1'Sb2) s1 s2, S the covariance matrix of AGE and EDUCATION.
s1 <- 1 / diff(p1$zeta[1:2]); s2 <- 1 / diff(p2$zeta[1:2]); S <- cov(X)
show("s1, s2", c(s1, s2))
show("AP covariance, its se", c(rho * s1 * s2, sqrt(solve(I)[15, 15]) * s1 * s2))
show("AP O1 O1, O2 O1, O2 O2", c((1 + t(coef(p1)) %*% S %*% coef(p1)) * s1^2,
                               (rho + t(coef(p1)) %*% S %*% coef(p2)) * s1 * s2,
                               (1 + t(coef(p2)) %*% S %*% coef(p2)) * s2^2))
show("AP AGE row: O1, O2", c(S[1, ] %*% coef(p1) * s1, S[1, ] %*% coef(p2) * s2))
