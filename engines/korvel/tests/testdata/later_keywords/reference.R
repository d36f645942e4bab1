# References of the later-group keywords of a model with reference loadings: two factors of
# two indicators each, the first loading of each fixed at 1, intercepts free in group 1 and
# latent means 0 there. Two data sets: ggplot2::mpg (displ cyl cty hwy; cars with front-wheel
# drive in front.dat, the others in others.dat) and lavaan's HolzingerSwineford1939 (x1 x2 x4
# x5 of the schools Pasteur and Grant-White, written here into pasteur.dat, grantwhite.dat and,
# one after the other, five cases a line, into schools.dat, also for testdata/self_check). The groups are weighted by their
# cases less one, as the Wishart likelihood of each group's covariance matrix weighs them
# (lavaan's likelihood = "wishart" weighs by the cases: the same fit where no parameter is
# shared between groups of unequal size, another where one is).
# Run: Rscript reference.R (writes expected.txt).
library(lavaan)

hs <- HolzingerSwineford1939
hsv <- c("x1", "x2", "x4", "x5")
w <- function(d, file) write.table(format(d, digits = 15), file, row.names = FALSE, col.names = FALSE, quote = FALSE)
w(hs[hs$school == "Pasteur", hsv], "pasteur.dat")
w(hs[hs$school == "Grant-White", hsv], "grantwhite.dat")
both <- rbind(hs[hs$school == "Pasteur", hsv], hs[hs$school == "Grant-White", hsv])
values <- as.vector(t(as.matrix(both)))
per <- 5 * length(hsv)
lines <- sapply(seq(1, length(values), by = per), function(i)
  paste(format(values[i:min(i + per - 1, length(values))], digits = 15, trim = TRUE), collapse = " "))
writeLines(lines, "schools.dat")
# the same for the self-check table, and with x1 in thousands
file.copy("schools.dat", "../self_check/schools.dat", overwrite = TRUE)
values[seq(1, length(values), by = length(hsv))] <- values[seq(1, length(values), by = length(hsv))] * 1000
writeLines(sapply(seq(1, length(values), by = per), function(i)
  paste(format(values[i:min(i + per - 1, length(values))], digits = 15, trim = TRUE), collapse = " ")),
  "../self_check/schools_k.dat")

sets <- list(
  mpg = list(vars = c("displ", "cyl", "cty", "hwy"), files = c("front.dat", "others.dat")),
  hs = list(vars = hsv, files = c("pasteur.dat", "grantwhite.dat")))

out <- c()
put <- function(key, value) out <<- c(out, sprintf("%s %.10g", key, value))
for (set in names(sets)) {
  v <- sets[[set]]$vars
  d <- do.call(rbind, lapply(1:2, function(g) {
    x <- read.table(sets[[set]]$files[g], col.names = v)
    x$g <- g
    x
  }))
  base <- sprintf("F1 =~ 1*%s + %s\nF2 =~ 1*%s + %s\n", v[1], v[2], v[3], v[4])
  # group 1's latent means at 0 in every model; in group 2 as the row says
  rows <- list(
    apart = list(model = paste0(base, "F1 ~ 0*1\nF2 ~ 0*1\n"), equal = ""),
    loadings = list(model = paste0(base, "F1 ~ 0*1\nF2 ~ 0*1\n"), equal = "loadings"),
    residuals = list(model = paste0(base, "F1 ~ 0*1\nF2 ~ 0*1\n"), equal = c("loadings", "residuals")),
    means = list(model = paste0(base, "F1 ~ c(0, NA)*1\nF2 ~ c(0, NA)*1\n"), equal = c("loadings", "intercepts")),
    nomeans = list(model = paste0(base, "F1 ~ 0*1\nF2 ~ 0*1\n"), equal = c("loadings", "intercepts")))
  for (r in names(rows)) {
    # each group weighted by its cases less one (the Wishart likelihood of the covariance
    # matrices of divisor N - 1, with the means): lavaan's normal likelihood of those matrices
    # given as they are, with N - 1 cases
    groups <- split(d[, v], d$g)
    fit <- sem(rows[[r]]$model, sample.cov = lapply(groups, cov), sample.mean = lapply(groups, colMeans),
               sample.nobs = sapply(groups, nrow) - 1, sample.cov.rescale = FALSE, likelihood = "normal",
               meanstructure = TRUE, group.equal = rows[[r]]$equal)
    stopifnot(lavInspect(fit, "converged"))
    k <- paste(set, r, sep = "_")
    put(paste0(k, "_chisq"), fitMeasures(fit, "chisq"))
    put(paste0(k, "_df"), fitMeasures(fit, "df"))
    est <- lavInspect(fit, "est")[[2]]
    put(paste0(k, "_lx2"), est$lambda[v[2], "F1"])   # group 2's loading of the second variable
    put(paste0(k, "_ph11"), est$psi["F1", "F1"])     # group 2's variance of the first factor
  }
}
# read on in schools.dat: group 2 after group 1's 156 cases (Grant-White), and the second
# repetition of NO=148 cases (cases 149 to 296); covariances of divisor N - 1, packed by rows
packed <- function(m) m[upper.tri(m, diag = TRUE)]
out <- c(out, paste("hs_readon_cov", paste(sprintf("%.10g", packed(cov(both[157:301, ]))), collapse = " ")),
         paste("hs_rep2_cov", paste(sprintf("%.10g", packed(cov(both[149:296, ]))), collapse = " ")))
writeLines(out, "expected.txt")
