# Data of the multivariate and shifted two-level tests and their maximum likelihood references.
#   orthodont.dat  nlme::Orthodont as "one sid age distance" (subjects numbered in data order)
#   orthowide.dat  the same children with their four distances: "one sid d8 d10 d12 d14"
#   api.dat        survey::apiclus1 sorted by dnum, snum as "one dnum snum y1 y2" (y1 = api00,
#                  y2 = api99); y2 is -999999 in every 7th school and y1 in every 11th (in the
#                  77th and 154th school only y1)
suppressMessages({library(lme4); library(nlme); library(survey)})
options(digits = 10)

o <- as.data.frame(Orthodont)
sid <- as.integer(factor(as.character(o$Subject), levels = unique(as.character(o$Subject))))
write.table(data.frame(1, sid, o$age, o$distance), "orthodont.dat", row.names = FALSE, col.names = FALSE)
w <- reshape(data.frame(sid = sid, age = o$age, d = o$distance), idvar = "sid", timevar = "age",
             direction = "wide")
write.table(data.frame(1, w$sid, w[, -1]), "orthowide.dat", row.names = FALSE, col.names = FALSE)

# the shifted two-level model: random intercept by child
m <- lmer(distance ~ age + (1 | sid), data = data.frame(o, sid = sid), REML = FALSE)
cat("code 4 fixed", fixef(m), "se", sqrt(diag(as.matrix(vcov(m)))), "\n")
cat("code 4 level 2", as.numeric(VarCorr(m)$sid), "level 1", sigma(m)^2, "deviance", deviance(m), "\n")
# the cluster-robust sandwich A^-1 (sum u_j u_j') A^-1 at the fit, u_j = X_j' V_j^-1 r_j
X <- cbind(1, o$age); y <- o$distance; b <- fixef(m)
t2 <- as.numeric(VarCorr(m)$sid); s2 <- sigma(m)^2
A <- matrix(0, 2, 2); S <- matrix(0, 2, 2)
for (j in unique(sid)) {
  k <- sid == j; n <- sum(k)
  Vi <- solve(diag(s2, n) + t2)
  Xj <- X[k, , drop = FALSE]; rj <- y[k] - Xj %*% b
  A <- A + t(Xj) %*% Vi %*% Xj
  u <- t(Xj) %*% Vi %*% rj
  S <- S + u %*% t(u)
}
cat("code 4 sandwich se", sqrt(diag(solve(A) %*% S %*% solve(A))), "\n")

# four responses in one group, compound symmetry
g <- gls(distance ~ 0 + factor(age), correlation = corCompSymm(form = ~ 1 | Subject), data = Orthodont,
         method = "ML")
cat("wide means", coef(g), "\n")
cat("wide variance", g$sigma^2, "covariance", g$sigma^2 * coef(g$modelStruct$corStruct, unconstrained = FALSE),
    "deviance", -2 * logLik(g), "\n")

# the bivariate two-level model of the schools within districts
data(api)
a <- apiclus1[order(apiclus1$dnum, apiclus1$snum), ]
y1 <- a$api00; y2 <- a$api99
i <- seq_len(nrow(a))
y2[i %% 7 == 0] <- -999999
y1[i %% 11 == 0] <- -999999
y2[i %% 77 == 0] <- a$api99[i %% 77 == 0]
write.table(data.frame(1, a$dnum, a$snum, y1, y2), "api.dat", row.names = FALSE, col.names = FALSE)
Y <- cbind(y1, y2); Y[Y == -999999] <- NA
chol2 <- function(p) { L <- matrix(c(p[1], p[2], 0, p[3]), 2); L %*% t(L) }
dev <- function(th, beta = FALSE) {
  P3 <- chol2(th[1:3]); P2 <- chol2(th[4:6])
  XVX <- matrix(0, 2, 2); XVy <- c(0, 0); parts <- list()
  for (d in unique(a$dnum)) {
    k <- which(a$dnum == d); obs <- which(!is.na(t(Y[k, , drop = FALSE])))
    yv <- as.vector(t(Y[k, , drop = FALSE]))[obs]
    resp <- rep(1:2, length(k))[obs]; ind <- rep(seq_along(k), each = 2)[obs]
    S <- outer(resp, 1:2, "==") * 1
    V <- (outer(ind, ind, "==") * P2[resp, resp]) + S %*% P3 %*% t(S)
    Vi <- solve(V)
    XVX <- XVX + t(S) %*% Vi %*% S; XVy <- XVy + t(S) %*% Vi %*% yv
    parts[[length(parts) + 1]] <- list(S = S, Vi = Vi, y = yv, ld = determinant(V)$modulus)
  }
  bh <- solve(XVX, XVy)
  if (beta) return(list(b = bh, se = sqrt(diag(solve(XVX))), P3 = P3, P2 = P2))
  sum(sapply(parts, function(q) { r <- q$y - q$S %*% bh; q$ld + t(r) %*% q$Vi %*% r + length(r) * log(2 * pi) }))
}
f <- optim(c(80, 70, 30, 80, 70, 30), dev, method = "BFGS", control = list(maxit = 2000, reltol = 1e-14))
r <- dev(f$par, TRUE)
cat("api means", r$b, "se", r$se, "\n")
cat("api level 3", r$P3[1, 1], r$P3[2, 1], r$P3[2, 2], "level 2", r$P2[1, 1], r$P2[2, 1], r$P2[2, 2],
    "deviance", f$value, "\n")

# the same with the means of ages 8 and 10 equal and those of ages 12 and 14 equal (FIXPAT = 1 1 2 2)
o2 <- data.frame(Orthodont, early = as.numeric(Orthodont$age <= 10))
g2 <- gls(distance ~ 0 + early + I(1 - early), correlation = corCompSymm(form = ~ 1 | Subject), data = o2,
          method = "ML")
# (vcov of an ML gls carries the factor N / (N - p); the maximum likelihood standard errors are without it)
N <- nrow(o2)
cat("fixpat means", coef(g2), "se", sqrt(diag(vcov(g2)) * (N - 2) / N), "deviance", -2 * logLik(g2), "\n")
