# Covariance matrices (divisor N-1) of the nine tests by school, and the estimates of the
# three-factor model with loadings equal across the schools (Wishart likelihood).
library(lavaan)
d <- HolzingerSwineford1939
vars <- paste0("x", 1:9)
for (s in c("Pasteur", "Grant-White")) {
  S <- cov(d[d$school == s, vars])
  out <- file(paste0(tolower(gsub("-", "", s)), ".cov"), "w")
  for (i in 1:9) writeLines(paste(sprintf("%.10f", S[i, 1:i]), collapse = " "), out)
  close(out)
  cat(s, sum(d$school == s), "\n")
}
model <- "visual =~ x1 + x2 + x3\n textual =~ x4 + x5 + x6\n speed =~ x7 + x8 + x9"
fit <- cfa(model, data = d, group = "school", group.equal = "loadings", likelihood = "wishart")
pe <- parameterEstimates(fit)
pe <- pe[pe$op %in% c("=~", "~~"), c("group", "lhs", "op", "rhs", "est")]
write.table(format(pe, digits = 10), "schools_estimates.txt", quote = FALSE, row.names = FALSE)
