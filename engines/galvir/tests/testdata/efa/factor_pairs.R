# factanal's fits of the decision tables of pair78.raw and pair45.raw (make_pairs.py), 1 to 5
# factors with the lower bound 0.005 of the uniquenesses: STATISTIC, dof and PVAL, from
# factanal's own start and, where fits have several optima, the best of ten random starts.
# The correlation matrices, packed by rows, are the shared library's copies.
for (f in c("pair78.raw", "pair45.raw")) {
  x <- read.table(f)
  r <- cor(x)
  cat(f, "\n", paste(sprintf("%.10f", r[upper.tri(r, diag = TRUE)]), collapse = ", "), "\n")
  for (k in 1:5) {
    a <- factanal(x, k, lower = 0.005)
    set.seed(1)
    b <- factanal(x, k, lower = 0.005, control = list(nstart = 10))
    cat(k, "start", format(a$STATISTIC, digits = 8), a$dof, format(a$PVAL, digits = 5),
        "best", format(b$STATISTIC, digits = 8), format(b$PVAL, digits = 5),
        "uniquenesses", round(b$uniquenesses, 4), "\n")
  }
}
