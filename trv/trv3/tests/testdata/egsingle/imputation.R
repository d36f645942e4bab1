# Reference values of the averaged results of a multiple-imputation series
# (and of the same data as a plausible-value series): three perturbed copies
# of the egsingle scores, MATH_m = MATH + ((i (37 + 12 m)) mod 41 - 20) / 100
# for record i = 0, 1, ... and m = 0, 1, 2 (the tests write the same files),
# each fitted by lme4 (ML) with the model of make_residuals.R; then
#   gamma = mean(gamma_m), W = mean(V_m / s2_m) mean(s2_m),
#   b = (1 + 1/M) var(gamma_m), SE = sqrt(W + b),
#   df = min(complete df, trunc((M - 1)(1 + W / b)^2)).
#   Rscript imputation.R   (run in this folder)
suppressMessages(library(lme4))
options(digits = 10)
d <- read.fwf("eg1.dat", widths = c(4, 1, 9, 1, 4, 1, 6), col.names = c("school", "x1", "child", "x2", "year", "x3", "math"))
i <- seq_len(nrow(d)) - 1
M <- 3
fits <- lapply(0:(M - 1), function(m) {
  d$y <- round(d$math + ((i * (37 + 12 * m)) %% 41 - 20) / 100, 3)
  lmer(y ~ year + (year | school) + (year | school:child), data = d, REML = FALSE,
       control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
})
g <- sapply(fits, fixef)
s2 <- sapply(fits, sigma)^2
V <- Reduce(`+`, lapply(seq_len(M), function(m) as.matrix(vcov(fits[[m]])) / s2[m])) / M
W <- diag(V) * mean(s2)
b <- (1 + 1 / M) * apply(g, 1, var)
cat("per-data-set gamma", g, "\n")
cat("mean gamma", rowMeans(g), "\n")
cat("SE", sqrt(W + b), "\n")
cat("df", pmin(59, trunc((M - 1) * (1 + W / b)^2)), "\n")
cat("mean sigma2", mean(s2), "\n")
tp <- sapply(fits, function(f) as.numeric(VarCorr(f)[["school:child"]]))
tb <- sapply(fits, function(f) as.numeric(VarCorr(f)[["school"]]))
cat("mean Tau(pi)", rowMeans(tp), "\n")
cat("mean Tau(beta)", rowMeans(tb), "\n")
