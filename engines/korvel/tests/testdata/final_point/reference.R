# References of the final-point fixtures. Writes expected.txt, "name value" per line:
#   reg_est, reg_t: lm's coefficient and t-value of students in the regression of the test
#     score on enrolment;
#   two_<method>_chisq: lavaan's chi-square (ML with likelihood = "wishart", GLS);
#   two_ML_t1..3: the t-values of testscr ~ str, str ~ students, testscr ~ income (the order
#     the report prints them); the engine's standard errors of a model of observed variables
#     divide by N - 1 - q (q x-variables: 2), as lm does, where lavaan's divide by N - 1;
#   cps_est1..3, cps_se1..3: lm on the positive definite matrix;
#   rc_est1..3, rc_phi11: the regression of the singular matrix with its diagonal times 1.01,
#     and the variance of education in it;
#   ro_est1..3: the same of the positive definite matrix;
#   wls_chisq, wls_be: the minimum of the WLS function (s - sigma)' Gamma^-1 (s - sigma) of the
#     two-equation model on wls1.cm and wls1.acm, times N - 1, and the coefficient of str.
# Run: Rscript reference.R
library(lavaan)
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.10g", name, v))

ca <- read.table("ca.dat", col.names = c("testscr", "str", "income", "students"))
put("reg_est", coef(lm(testscr ~ students, ca))["students"])
put("reg_t", summary(lm(testscr ~ students, ca))$coef["students", "t value"])
model <- 'str ~ students
          testscr ~ str + income'
for (m in c("ML", "GLS")) {
  f <- sem(model, data = ca, estimator = m, likelihood = if (m == "ML") "wishart" else "default",
           meanstructure = m == "ML")
  pe <- parameterEstimates(f)
  key <- paste0(pe$lhs, pe$op, pe$rhs)
  put(paste0("two_", m, "_chisq"), fitMeasures(f, "chisq"))
  if (m == "ML") {
    z <- pe$z[match(c("testscr~str", "str~students", "testscr~income"), key)]
    for (k in 1:3) put(sprintf("two_%s_t%d", m, k), z[k] * sqrt((nrow(ca) - 3) / (nrow(ca) - 1)))
  }
}

cps <- read.table("cps.dat", col.names = c("wage", "educ", "exper", "age"))
co <- summary(lm(wage ~ educ + exper + age, cps))$coef
for (k in 1:3) put(sprintf("cps_est%d", k), co[k + 1, 1])
for (k in 1:3) put(sprintf("cps_se%d", k), co[k + 1, 2])
ridged <- function(d) {
  S <- cov(d)
  diag(S) <- diag(S) * 1.01
  solve(S[2:4, 2:4], S[2:4, 1])
}
sing <- read.table("cps_singular.dat", col.names = names(cps))
b <- ridged(sing)
for (k in 1:3) put(sprintf("rc_est%d", k), b[k])
put("rc_phi11", var(sing$educ) * 1.01)
b <- ridged(cps)
for (k in 1:3) put(sprintf("ro_est%d", k), b[k])

readPacked <- function(f) {
  l <- strsplit(trimws(readLines(f)), " +")
  S <- matrix(0, length(l), length(l))
  for (i in seq_along(l)) S[i, 1:i] <- S[1:i, i] <- as.numeric(l[[i]])
  S
}
S <- readPacked("wls1.cm")
v <- scan(text = gsub("D", "E", readLines("wls1.acm")[-1]), quiet = TRUE)
G <- matrix(0, 10, 10)
G[upper.tri(G, diag = TRUE)] <- v  # rows of the lower triangle are the columns of the upper one
G[lower.tri(G)] <- t(G)[lower.tri(G)]
W <- solve(G)
pk <- function(M) unlist(lapply(1:4, function(i) M[i, 1:i]))
sigma <- function(t) {
  B <- matrix(c(0, t[1], 0, 0), 2)
  Gm <- matrix(c(0, t[3], t[2], 0), 2)
  ph <- matrix(c(t[4], t[5], t[5], t[6]), 2)
  A <- solve(diag(2) - B)
  yy <- A %*% (Gm %*% ph %*% t(Gm) + diag(t[7:8])) %*% t(A)
  yx <- A %*% Gm %*% ph
  rbind(cbind(yy, yx), cbind(t(yx), ph))
}
fw <- function(t) { r <- pk(S) - pk(sigma(t)); drop(t(r) %*% W %*% r) }
start <- c(-1, S[4, 1] / S[4, 4], S[3, 2] / S[3, 3], S[3, 3], S[4, 3], S[4, 4], S[1, 1], S[2, 2])
sc <- abs(start)
o <- list(par = start / sc)
for (m in c("BFGS", "Nelder-Mead", "BFGS"))
  o <- optim(o$par, function(u) fw(u * sc), method = m, control = list(maxit = 20000, reltol = 1e-16))
put("wls_chisq", (nrow(ca) - 1) * o$value)
put("wls_be", o$par[1] * sc[1])
writeLines(out, "expected.txt")
