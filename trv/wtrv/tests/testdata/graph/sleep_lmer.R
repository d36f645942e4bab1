# The lme4 fit of Reaction ~ Days + (Days | Subject) on the sleep MDM data,
# for the graph file sleep_lmer.geq (written by make_graph_files.py from
# sleep_lmer.txt) and the expected series of the level-1 equation graph,
# the coefficient intervals and the residuals against fitted values.
# Run: Rscript sleep_lmer.R && python3 make_graph_files.py
suppressMessages(library(lme4))
d <- read.fwf("../../../../trv2s/tests/testdata/lmm_sleep/l1.dat", widths = c(4, 10, 4), col.names = c("id", "Reaction", "Days"))
units <- unique(d$id)  # file order
fit <- lmer(Reaction ~ Days + (Days | Subject), data = transform(d, Subject = factor(id)))
f <- function(x) sprintf("%.17g", x)
key <- as.character(units)
re <- ranef(fit, condVar = TRUE)$Subject
pv <- attr(re, "postVar")
co <- coef(fit)$Subject[key, ]
ols <- t(sapply(units, function(u) coef(lm(Reaction ~ Days, d[d$id == u, ])))) - matrix(fixef(fit), length(units), 2, byrow = TRUE)
var <- t(sapply(key, function(k) diag(pv[, , match(k, rownames(re))])))
fitted <- fitted(fit)

# Values for the graph file: gammas, per unit fixed parts, EB and OLS residuals, variances; fitted values.
v <- c(paste("gammas", f(fixef(fit)[1]), f(fixef(fit)[2])))
for (k in seq_along(key)) {
  v <- c(v, paste("unit", f(re[key[k], 1]), f(re[key[k], 2]), f(ols[k, 1]), f(ols[k, 2]), f(var[k, 1]), f(var[k, 2])))
}
v <- c(v, paste("fitted", paste(f(fitted), collapse = " ")))
writeLines(v, "sleep_lmer.txt")

series <- function(kind, groups, range) c(paste("kind", kind), groups, paste("range", paste(f(range), collapse = " ")), "pages 0")
# Level-1 equation graph: the two ends of every unit's EB line (Days 0 and 9).
eq <- c(); ys <- c()
for (k in seq_along(key)) {
  y <- co[k, 1] + co[k, 2] * c(0, 9)
  ys <- c(ys, y)
  eq <- c(eq, sprintf("group %d %d %d 2 20", k - 1, k - 1, k - 1), paste(f(c(0, 9)), f(y)))
}
writeLines(series(2, eq, c(0, 9, min(ys), max(ys))), "sleep_equation.txt")
# Intervals of the DAYS coefficient: (k, e + h), (k, e - h), (k, e).
ci <- c(); lo <- c(); hi <- c()
for (k in seq_along(key)) {
  e <- co[k, 2]; h <- 1.96 * sqrt(var[k, 2])
  lo <- c(lo, e - h); hi <- c(hi, e + h)
  ci <- c(ci, sprintf("group %d %d %d 3 20", k - 1, k - 1, k - 1), paste(f(k), f(c(e + h, e - h, e))))
}
writeLines(series(17, ci, c(0, length(key) + 1, min(lo), max(hi))), "sleep_intervals.txt")
# Residuals against fitted values, in record order.
rs <- c()
for (k in seq_along(units)) {
  i <- which(d$id == units[k])
  rs <- c(rs, sprintf("group %d %d %d %d 20", k - 1, k - 1, k - 1, length(i)), paste(f(fitted[i]), f(d$Reaction[i] - fitted[i])))
}
writeLines(series(16, rs, c(range(fitted), range(d$Reaction - fitted))), "sleep_residuals.txt")
