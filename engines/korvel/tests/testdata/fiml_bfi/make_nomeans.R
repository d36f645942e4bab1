# Reference values of the full-information fits without a mean structure (nomeans.ks8,
# two_nomeans.ks8): lavaan with missing = "ml" estimates the observed means with the model
# (free intercepts of each group). The estimates are polished by Newton steps with lavaan's
# own gradient and Hessian until the gradient vanishes, so that the fitted -2 ln L is the
# exact maximum. Needs bfi.dat and bfi_gender.dat (make_expected.R writes them).
# Run: Rscript make_nomeans.R > nomeans_expected.txt
suppressMessages(library(lavaan))
polish <- function(fit, data, ...) {
  x <- coef(fit)
  pt <- parTable(fit)
  for (it in 1:8) {
    pt$est[pt$free > 0] <- x
    at <- cfa(pt, data = data, missing = "ml", do.fit = FALSE, ...)
    g <- lavTech(at, "gradient")
    if (max(abs(g)) < 1e-12) break
    x <- x - solve(lavTech(at, "hessian"), g)
  }
  list(pt = pt, m2ll = -2 * as.numeric(logLik(at)))
}
v <- c("A1", "A2", "A3", "A4", "A5")
readDat <- function(f) {
  d <- read.table(f, col.names = v)
  d[d == -9] <- NA
  d
}
model <- "A =~ A1 + A2 + A3 + A4 + A5"
one <- readDat("bfi.dat")
f1 <- cfa(model, data = one, missing = "ml", std.lv = TRUE)
p1 <- polish(f1, one, std.lv = TRUE)
sat1 <- -2 * fitMeasures(f1, "unrestricted.logl")
cat(sprintf("nomeans_chisq %.6f\n", p1$m2ll - sat1))
cat(sprintf("nomeans_df %d\n", as.integer(fitMeasures(f1, "df"))))
cat(sprintf("nomeans_m2ll_fitted %.6f\n", p1$m2ll))
cat(sprintf("nomeans_loadings %s\n",
            paste(sprintf("%.8f", p1$pt$est[p1$pt$op == "=~"]), collapse = " ")))
# two groups (919 men, then 1881 women), loadings equal, A1's loading fixed at 1; the
# intercepts of each group free
g <- readDat("bfi_gender.dat")
g$gender <- rep(1:2, c(919, 1881))
# (lavaan's own fit, given to four decimals: the constrained loadings are not polished)
f2 <- cfa(model, data = g, group = "gender", group.equal = "loadings", missing = "ml")
m2ll2 <- -2 * as.numeric(logLik(f2))
sat2 <- -2 * fitMeasures(f2, "unrestricted.logl")
cat(sprintf("two_nomeans_chisq %.4f\n", m2ll2 - sat2))
cat(sprintf("two_nomeans_df %d\n", as.integer(fitMeasures(f2, "df"))))
cat(sprintf("two_nomeans_m2ll_fitted %.4f\n", m2ll2))
cat(sprintf("two_nomeans_m2ll_saturated %.4f\n", sat2))
