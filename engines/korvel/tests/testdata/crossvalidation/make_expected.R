# Moments of the two school halves of lavaan's HolzingerSwineford1939 (x1-x9, divisor N - 1),
# the three-factor ML fit of the Pasteur half (likelihood "wishart", the engine's divisor) and
# the cross-validation index of its fitted Sigma against the Grant-White moments:
#   CVI = ln|Sigma| + tr(S Sigma^-1) - ln|S| - p.
# The fit-function profile of the calibration run: the loading of x1 (the first free parameter,
# factor variances fixed at 1) from the lower bound 0.3 to 2v - 0.3 in 58 steps, the other
# parameters at their estimates; chi-square = (N - 1) times the discrepancy above with S the
# Pasteur moments.
# Run: Rscript make_expected.R  (writes pasteur.cov, grantwhite.cov and expected.txt here)
suppressMessages(library(lavaan))
hs <- HolzingerSwineford1939
v <- paste0("x", 1:9)
model <- "visual =~ x1 + x2 + x3\ntextual =~ x4 + x5 + x6\nspeed =~ x7 + x8 + x9"
half <- function(school) hs[hs$school == school, v]
lower <- function(m) unlist(lapply(seq_len(nrow(m)), function(i) m[i, 1:i]))
writeLower <- function(m, file) {
  lines <- vapply(seq_len(nrow(m)), function(i) paste(sprintf("%.10f", m[i, 1:i]), collapse = " "), "")
  writeLines(lines, file)
}
cal <- half("Pasteur")
val <- half("Grant-White")
writeLower(cov(cal), "pasteur.cov")
writeLower(cov(val), "grantwhite.cov")
fit <- cfa(model, data = cal, likelihood = "wishart")
sigma <- fitted(fit)$cov[v, v]
S <- cov(val)
p <- length(v)
cvi <- log(det(sigma)) + sum(diag(S %*% solve(sigma))) - log(det(S)) - p
# the same index from Sigma rounded to the five digits of the engine's SI file
sigma6 <- signif(sigma, 5)
cvi6 <- log(det(sigma6)) + sum(diag(S %*% solve(sigma6))) - log(det(S)) - p
fitStd <- cfa(model, data = cal, likelihood = "wishart", std.lv = TRUE)
est <- lavInspect(fitStd, "est")
Scal <- cov(cal)
discrepancy <- function(sig, S) log(det(sig)) + sum(diag(S %*% solve(sig))) - log(det(S)) - p
v1 <- est$lambda["x1", "visual"]
bound <- 0.3
grid <- bound + (0:58) * (v1 - bound) / 29
profile <- sapply(grid, function(l) {
  lam <- est$lambda
  lam["x1", "visual"] <- l
  (nrow(cal) - 1) * discrepancy(lam %*% est$psi %*% t(lam) + est$theta, Scal)
})
out <- c(sprintf("N_calibration %d", nrow(cal)), sprintf("N_validation %d", nrow(val)),
         sprintf("chisq_calibration %.6f", fitMeasures(fit, "chisq")),
         sprintf("cvi %.8f", cvi), sprintf("cvi_rounded_sigma %.8f", cvi6),
         sprintf("profile_estimate %.8f", v1),
         paste("profile_at", paste(sprintf("%.8f", grid[c(1, 11, 30, 59)]), collapse = " ")),
         paste("profile_chisq", paste(sprintf("%.6f", profile[c(1, 11, 30, 59)]), collapse = " ")),
         paste("sigma", paste(sprintf("%.8f", lower(sigma)), collapse = " ")))
writeLines(out, "expected.txt")
cat(out, sep = "\n")
