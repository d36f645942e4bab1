# References of the plain-language sentences that list several variables, each the model of
# one sentence a variable (lavaan, each group weighted by its cases less one, as the Wishart
# likelihood of its covariance matrix of divisor N - 1 weighs it).
# gender1.dat, gender2.dat: a two-factor model of eight items in two groups (the first column
# the group), loadings and intercepts equal, the error variances, the factor covariances and
# the factor means free in group 2. hs1939.dat: the three-factor model of examples/hs1939t.spl
# with the sentences of the test.
# Run: Rscript reference.R (writes expected.txt).
library(lavaan)

out <- c()
put <- function(key, fit) {
  stopifnot(lavInspect(fit, "converged"))
  out <<- c(out, sprintf("%s_chisq %.10g", key, fitMeasures(fit, "chisq")),
            sprintf("%s_df %.10g", key, fitMeasures(fit, "df")))
}
fitted <- function(model, groups, ...) {
  sem(model, sample.cov = lapply(groups, cov), sample.mean = lapply(groups, colMeans),
      sample.nobs = sapply(groups, nrow) - 1, sample.cov.rescale = FALSE, likelihood = "normal", ...)
}

items <- c("V5", "V7", "V13", "V14", "V3", "V4", "V8", "V9")
g <- lapply(c("gender1.dat", "gender2.dat"), function(f) read.table(f, col.names = c("gender", items))[, items])
model <- "Fem =~ 1*V5 + V7 + V13 + V14\nMas =~ 1*V3 + V4 + V8 + V9\nFem ~ c(0, NA)*1\nMas ~ c(0, NA)*1\n"
put("gender", fitted(model, g, meanstructure = TRUE, group.equal = c("loadings", "intercepts")))

hs <- read.table("hs1939.dat", col.names = paste0("X", 1:9))
base <- "Visual =~ 1*X1 + X2 + X3\nTextual =~ 1*X4 + X5 + X6\nSpeed =~ 1*X7 + X8 + X9\n"
rows <- list(
  correlate = "X1 ~~ X4\nX1 ~~ X7\nX4 ~~ X7\n",
  fixed = "X3 ~~ 0.5*X3\nX6 ~~ 0.5*X6\nX9 ~~ 0.5*X9\n",
  equal = "X1 ~~ a*X1\nX2 ~~ a*X2\nX3 ~~ a*X3\n",
  paths = "Visual =~ X4 + X5\n",
  pathvalues = "Visual =~ 0.2*X4 + 0.2*X5\n")
for (r in names(rows)) put(paste0("hs_", r), fitted(paste0(base, rows[[r]]), list(hs)))
writeLines(out, "expected.txt")
