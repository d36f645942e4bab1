# visual.cov holds the covariances of x1-x3 of lavaan's HolzingerSwineford1939 (divisor N, the
# matrix lavaan fits) in free format, lower triangle; this script writes it and prints lavaan's
# estimates of the one-factor model with the factor's variance fixed at 1.
# Run: Rscript visual_cfa.R
suppressMessages(library(lavaan))
d <- HolzingerSwineford1939[, c("x1", "x2", "x3")]
n <- nrow(d)
s <- cov(d) * (n - 1) / n
lines <- c(sprintf("%.10f", s[1, 1]), sprintf("%.10f %.10f", s[2, 1], s[2, 2]),
           sprintf("%.10f %.10f %.10f", s[3, 1], s[3, 2], s[3, 3]))
writeLines(lines, "visual.cov")
fit <- cfa("visual =~ x1 + x2 + x3", data = HolzingerSwineford1939, std.lv = TRUE)
pe <- parameterEstimates(fit)
pe <- pe[pe$op %in% c("=~", "~~") & pe$lhs != "visual" | pe$op == "=~", ]
cat(sprintf("N %d\n", n))
for (i in seq_len(nrow(pe))) cat(sprintf("%s %s %s %.6f\n", pe$lhs[i], pe$op[i], pe$rhs[i], pe$est[i]))
