# Six tests of lavaan's HolzingerSwineford1939 with about 12 % of the values deleted at random
# (fixed seed), and the full-information maximum of the two-factor model (first loadings fixed
# at 1, means free): lavaan's fit (missing = "ml"), polished by Newton steps with lavaan's own
# gradient and Hessian until the gradient vanishes (lavaan's default stop leaves the flattest
# estimates some 1e-6 from the maximum).
# Run: Rscript make_expected.R > expected.txt (also writes hs6.dat, missing code -9)
suppressMessages(library(lavaan))
d <- HolzingerSwineford1939[, paste0("x", 1:6)]
set.seed(1939)
d[matrix(runif(nrow(d) * 6) < 0.12, nrow(d))] <- NA
out <- d
out[is.na(out)] <- -9
write.table(format(out, digits = 7, nsmall = 3), "hs6.dat", row.names = FALSE,
            col.names = FALSE, quote = FALSE)
# the fit is to the values as written
d <- read.table("hs6.dat", col.names = paste0("x", 1:6))
d[d == -9] <- NA
fit <- cfa("visual =~ x1 + x2 + x3\ntextual =~ x4 + x5 + x6", data = d, missing = "ml")
x <- coef(fit)
pt <- parTable(fit)
for (it in 1:6) {
  pt$est[pt$free > 0] <- x
  at <- cfa(pt, data = d, missing = "ml", do.fit = FALSE)
  g <- lavTech(at, "gradient")
  if (max(abs(g)) < 1e-13) break
  x <- x - solve(lavTech(at, "hessian"), g)
}
m2ll <- -2 * as.numeric(logLik(at))
sat <- -2 * fitMeasures(fit, "unrestricted.logl")
ov <- paste0("x", 1:6)
cat(sprintf("missing_values %d\n", sum(is.na(d))))
cat(sprintf("largest_gradient %.1e\n", max(abs(g))))
cat(sprintf("chisq %.6f\n", m2ll - sat))
cat(sprintf("df %d\n", as.integer(fitMeasures(fit, "df"))))
cat(sprintf("m2ll_saturated %.6f\n", sat))
cat(sprintf("m2ll_fitted %.6f\n", m2ll))
# LAMBDA-X by rows, PHI packed by rows, THETA-DELTA and TAU-X by variables
lx <- sapply(ov, function(v) pt$est[pt$op == "=~" & pt$rhs == v])
ph <- function(a, b) pt$est[pt$op == "~~" & ((pt$lhs == a & pt$rhs == b) | (pt$lhs == b & pt$rhs == a))]
cat(sprintf("lx %s\n", paste(sprintf("%.8f", lx), collapse = " ")))
cat(sprintf("phi %s\n", paste(sprintf("%.8f", c(ph("visual", "visual"), ph("textual", "visual"),
                                               ph("textual", "textual"))), collapse = " ")))
td <- sapply(ov, function(v) pt$est[pt$op == "~~" & pt$lhs == v & pt$rhs == v])
cat(sprintf("td %s\n", paste(sprintf("%.8f", td), collapse = " ")))
tx <- sapply(ov, function(v) pt$est[pt$op == "~1" & pt$lhs == v])
cat(sprintf("tx %s\n", paste(sprintf("%.8f", tx), collapse = " ")))
