# factanal's solutions of the data of make_bound.R with the lower bound 0.005 of the
# uniquenesses (tight optimiser tolerance): the uniquenesses and Bartlett's statistic; and the
# diagonal of the loadings times their transpose plus the uniquenesses, which is 1 to 1e-6.
fit <- function(name, k) {
  f <- factanal(read.table(name), k, lower = 0.005, control = list(opt = list(factr = 1e3)))
  p <- ncol(f$loadings) * 0 + nrow(f$loadings)
  # the statistic from the objective (factanal gives none for df 0)
  stat <- f$criteria[["objective"]] * (f$n.obs - 1 - (2 * p + 5) / 6 - 2 * k / 3)
  cat(name, k, "factors: statistic", format(stat, digits = 8), "df", f$dof, "\n")
  print(round(f$uniquenesses, 5))
  print(round(unclass(f$loadings), 4))
  cat("largest |diag - 1|:", max(abs(rowSums(unclass(f$loadings)^2) + f$uniquenesses - 1)), "\n")
}
fit("bound1.raw", 1)
fit("bound1b.raw", 1)
fit("bound2.raw", 2)
fit("bound3a.raw", 3)
fit("bound3b.raw", 3)
