# Reference values of the automatic model modification (automatic_test.cpp): the three-factor
# model of the nine Holzinger-Swineford tests (diagonal error variances), its parameters freed
# one at a time by the largest modification index while that index is significant at 0.4 per
# cent (chi-square with 1 df), fitted by normal-theory ML with the N - 1 multiplier.
# Run: Rscript hs_am.R
suppressMessages(library(lavaan))
model <- "visual =~ x1 + x2 + x3\n textual =~ x4 + x5 + x6\n speed =~ x7 + x8 + x9"
repeat {
  fit <- cfa(model, data = HolzingerSwineford1939, likelihood = "wishart")
  cat(sprintf("chi-square %.3f on %d df\n", fitMeasures(fit, "chisq"), fitMeasures(fit, "df")))
  mi <- modindices(fit)
  mi <- mi[mi$op == "=~", ]
  top <- mi[which.max(mi$mi), ]
  if (100 * pchisq(top$mi, 1, lower.tail = FALSE) >= 0.4) break
  cat(sprintf("free %s =~ %s (MI %.3f)\n", top$lhs, top$rhs, top$mi))
  model <- paste0(model, "\n ", top$lhs, " =~ ", top$rhs)
}
