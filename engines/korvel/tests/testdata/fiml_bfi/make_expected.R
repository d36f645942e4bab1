# Data files and reference values of the full-information tests on psych::bfi A1-A5.
# Run: Rscript make_expected.R > expected.txt (also writes bfi.dat and bfi_gender.dat).
library(lavaan)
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
cat(sprintf("one_chisq %.4f\n", fm["chisq"]))
cat(sprintf("one_df %d\n", as.integer(fm["df"])))
cat(sprintf("one_m2ll_saturated %.4f\n", -2 * fm["unrestricted.logl"]))
cat(sprintf("one_m2ll_fitted %.4f\n", -2 * fm["logl"]))
cat(sprintf("one_loadings %s\n", paste(sprintf("%.6f", load$est), collapse = " ")))
cat(sprintf("one_se %s\n", paste(sprintf("%.6f", load$se), collapse = " ")))
# two groups by gender (1 first), loadings equal, A1's loading fixed at 1
g <- b[order(b$gender), c(v, "gender")]
write_dat(g[, v], "bfi_gender.dat")
cat(sprintf("two_cases %s\n", paste(table(g$gender), collapse = " ")))
f2 <- cfa(model, data = g, group = "gender", group.equal = "loadings", missing = "ml",
          meanstructure = TRUE)
fm2 <- fitMeasures(f2, c("chisq", "df", "logl", "unrestricted.logl"))
cat(sprintf("two_chisq %.4f\n", fm2["chisq"]))
cat(sprintf("two_df %d\n", as.integer(fm2["df"])))
cat(sprintf("two_m2ll_saturated %.4f\n", -2 * fm2["unrestricted.logl"]))
pe2 <- parameterEstimates(f2)
l2 <- pe2[pe2$op == "=~" & pe2$group == 1, ]
cat(sprintf("two_loadings %s\n", paste(sprintf("%.6f", l2$est), collapse = " ")))
