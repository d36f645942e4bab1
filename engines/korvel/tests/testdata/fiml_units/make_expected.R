# One factor of four laboratory values of the pbc data (survival::pbc, the 312 patients of the
# trial, rows 1-312; columns bili, chol, albumin, alk.phos in that order). chol is missing for
# 28 of them; NA is written as -9. The same data with alk.phos times 1e-3 and times 1e3.
# lavaan's full-information fit (missing = "ml") of each, first loading fixed at 1.
# Run: Rscript make_expected.R > expected.txt (also writes pbc_milli.dat, pbc.dat, pbc_kilo.dat)
suppressMessages({library(survival); library(lavaan)})
d <- pbc[1:312, c("bili", "chol", "albumin", "alk.phos")]
m <- "liver =~ bili + chol + albumin + alk.phos"
files <- c(milli = 1e-3, raw = 1, kilo = 1e3)
names(files) <- c("pbc_milli.dat", "pbc.dat", "pbc_kilo.dat")
for (f in names(files)) {
  s <- files[[f]]
  out <- d
  out$alk.phos <- out$alk.phos * s
  out[is.na(out)] <- -9
  write.table(format(out, digits = 10), f, row.names = FALSE, col.names = FALSE, quote = FALSE)
  x <- read.table(f, col.names = names(d))
  x[x == -9] <- NA
  fit <- suppressWarnings(cfa(m, data = x, missing = "ml"))
  key <- sub("\\.dat$", "", f)
  cat(sprintf("%s_missing %d\n", key, sum(is.na(x))))
  cat(sprintf("%s_chisq %.6f\n", key, fitMeasures(fit, "chisq")))
  cat(sprintf("%s_m2ll_fitted %.6f\n", key, -2 * fitMeasures(fit, "logl")))
  cat(sprintf("%s_m2ll_saturated %.6f\n", key, -2 * fitMeasures(fit, "unrestricted.logl")))
  ss <- standardizedSolution(fit, se = FALSE)
  cat(sprintf("%s_std_loadings %s\n", key,
              paste(sprintf("%.6f", ss$est.std[ss$op == "=~"]), collapse = " ")))
  cat(sprintf("%s_std_errors %s\n", key,
              paste(sprintf("%.6f", ss$est.std[ss$op == "~~" & ss$lhs == ss$rhs & ss$lhs != "liver"]),
                    collapse = " ")))
  pe <- parameterEstimates(fit, se = FALSE)
  cat(sprintf("%s_theta %s\n", key,
              paste(sprintf("%.8g", pe$est[pe$op == "~~" & pe$lhs == pe$rhs & pe$lhs != "liver"]),
                    collapse = " ")))
}
