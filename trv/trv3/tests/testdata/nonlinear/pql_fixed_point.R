suppressMessages({library(MASS); library(nlme); library(mlmRev)})
d <- Mmmec
fit <- glmmPQL(deaths ~ uvb + offset(log(expected)), ~1 | nation/region, poisson, data = d, niter = 200, verbose = FALSE)
off <- log(d$expected)
eta <- fitted(fit)  # includes the offset? check below
cat("fitted includes offset:", all.equal(as.numeric(eta), as.numeric(predict(fit))), "\n")
eta <- as.numeric(predict(fit, level = 2))
ctl <- lmeControl(tolerance = 1e-13, msTol = 1e-13, niterEM = 300, msMaxIter = 1000, maxIter = 500)
for (it in 1:200) {
  mu <- exp(eta)
  w <- d
  w$zz <- eta + (d$deaths - mu) / mu - off
  w$invwt <- 1 / mu
  ref <- lme(zz ~ uvb, random = ~1 | nation/region, weights = varFixed(~invwt), data = w, method = "ML", control = ctl)
  new <- as.numeric(fitted(ref, level = 2)) + off
  change <- max(abs(new - eta))
  eta <- new
  if (change < 1e-11) break
}
cat("iterations", it, "change", change, "\n")
cat(sprintf("working deviance %.6f\n", -2 * as.numeric(logLik(ref)) - sum(log(w$invwt))))
print(fixef(ref), digits = 10); print(VarCorr(ref))
