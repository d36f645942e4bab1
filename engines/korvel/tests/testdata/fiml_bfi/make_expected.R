# Data files and reference values of the full-information tests on psych::bfi A1-A5.
# The estimates and the fitted -2 ln L are those of the exact maximum: lavaan's fit
# (missing = "ml") polished by Newton steps with lavaan's own gradient and Hessian until the
# gradient vanishes (lavaan's default stop leaves estimates some 1e-6 from the maximum).
# Run: Rscript make_expected.R > expected.txt (also writes bfi.dat and bfi_gender.dat).
library(lavaan)
polish <- function(fit, data, ...) {
  x <- coef(fit)
  pt <- parTable(fit)
  for (it in 1:6) {
    pt$est[pt$free > 0] <- x
    at <- cfa(pt, data = data, missing = "ml", do.fit = FALSE, ...)
    g <- lavTech(at, "gradient")
    if (max(abs(g)) < 1e-12) break
    x <- x - solve(lavTech(at, "hessian"), g)
  }
  list(pt = pt, m2ll = -2 * as.numeric(logLik(at)))
}
b <- psych::bfi
v <- c("A1", "A2", "A3", "A4", "A5")
write_dat <- function(d, file) {
  d[is.na(d)] <- -9
  write.table(d, file, row.names = FALSE, col.names = FALSE)
}
write_dat(b[, v], "bfi.dat")
model <- "A =~ A1 + A2 + A3 + A4 + A5"
f1 <- cfa(model, data = b[, v], missing = "ml", information = "expected",
          meanstructure = TRUE, std.lv = TRUE)
pe <- parameterEstimates(f1)
load <- pe[pe$op == "=~", ]
fm <- fitMeasures(f1, c("chisq", "df", "logl", "unrestricted.logl"))
p1 <- polish(f1, b[, v], meanstructure = TRUE, std.lv = TRUE)
cat(sprintf("one_chisq %.6f\n", p1$m2ll + 2 * fm["unrestricted.logl"]))
cat(sprintf("one_df %d\n", as.integer(fm["df"])))
cat(sprintf("one_m2ll_saturated %.6f\n", -2 * fm["unrestricted.logl"]))
cat(sprintf("one_m2ll_fitted %.6f\n", p1$m2ll))
cat(sprintf("one_loadings %s\n", paste(sprintf("%.8f", p1$pt$est[p1$pt$op == "=~"]), collapse = " ")))
cat(sprintf("one_se %s\n", paste(sprintf("%.6f", load$se), collapse = " ")))
# two groups by gender (1 first), loadings equal, A1's loading fixed at 1
g <- b[order(b$gender), c(v, "gender")]
write_dat(g[, v], "bfi_gender.dat")
cat(sprintf("two_cases %s\n", paste(table(g$gender), collapse = " ")))
f2 <- cfa(model, data = g, group = "gender", group.equal = "loadings", missing = "ml",
          meanstructure = TRUE)
# (the two-group values are lavaan's own, not polished)
fm2 <- fitMeasures(f2, c("chisq", "df", "logl", "unrestricted.logl"))
cat(sprintf("two_chisq %.4f\n", fm2["chisq"]))
cat(sprintf("two_df %d\n", as.integer(fm2["df"])))
cat(sprintf("two_m2ll_saturated %.4f\n", -2 * fm2["unrestricted.logl"]))
pe2 <- parameterEstimates(f2)
l2 <- pe2[pe2$op == "=~" & pe2$group == 1, ]
cat(sprintf("two_loadings %s\n", paste(sprintf("%.6f", l2$est), collapse = " ")))
