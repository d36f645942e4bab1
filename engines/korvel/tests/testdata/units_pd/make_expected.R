# One factor of six columns of R's state.x77 (Income, Illiteracy, Life Exp, Murder, HS Grad,
# Frost; 50 states), in the original units (states.dat) and with Income times 1e6 and
# Illiteracy divided by 1e6 (states_scaled.dat: variances near 3.8e17 and 3.7e-13).
# lavaan's ML fit with the divisor N - 1 (likelihood = "wishart"), first loading fixed at 1.
# R's chol() factors both covariance matrices. lavaan's fit of the scaled data fails ("Model
# estimation FAILED"); ML is invariant under a change of units, so the scaled data must give
# the chi-square and the completely standardized loadings of the original units.
# Run: Rscript make_expected.R > expected.txt (also writes the two data files)
suppressMessages(library(lavaan))
d <- as.data.frame(state.x77[, c("Income", "Illiteracy", "Life Exp", "Murder", "HS Grad", "Frost")])
names(d) <- c("Income", "Illit", "LifeExp", "Murder", "HSGrad", "Frost")
m <- "F =~ Income + Illit + LifeExp + Murder + HSGrad + Frost"
s <- d
s$Income <- s$Income * 1e6
s$Illit <- s$Illit / 1e6
for (f in list(list("states.dat", d, "original"), list("states_scaled.dat", s, "scaled"))) {
  write.table(format(f[[2]], digits = 10), f[[1]], row.names = FALSE, col.names = FALSE, quote = FALSE)
  x <- read.table(f[[1]], col.names = names(d))
  ok <- tryCatch({ invisible(chol(cov(x))); 1L }, error = function(e) 0L)
  cat(sprintf("%s_chol_ok %d\n", f[[3]], ok))
  invisible(capture.output(fit <- suppressWarnings(sem(m, data = x, likelihood = "wishart"))))
  if (!lavInspect(fit, "converged")) {
    cat(sprintf("%s_lavaan_converged 0\n", f[[3]]))
    next
  }
  cat(sprintf("%s_c1 %.6f\n", f[[3]], fitMeasures(fit, "chisq")))
  ss <- standardizedSolution(fit, se = FALSE)
  cat(sprintf("%s_std_loadings %s\n", f[[3]],
              paste(sprintf("%.6f", ss$est.std[ss$op == "=~"]), collapse = " ")))
}
