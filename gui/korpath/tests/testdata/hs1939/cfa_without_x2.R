# lavaan's estimates for the three-factor model of hs1939.dat without the second test
# (visual =~ x1 + x3), ML with likelihood "wishart", first loadings fixed at 1, as the
# model written after x2 was removed asks for.  Prints the chi-square, the degrees of
# freedom and the free estimates in the engine's record order (LX, PH, TD).
# Run: Rscript cfa_without_x2.R
suppressMessages(library(lavaan))
d <- read.table("hs1939.dat", col.names = paste0("x", 1:9))
fit <- cfa("visual =~ x1 + x3\ntextual =~ x4 + x5 + x6\nspeed =~ x7 + x8 + x9",
           data = d, likelihood = "wishart")
cat(sprintf("chisq %.6f df %d\n", fitMeasures(fit, "chisq"), fitMeasures(fit, "df")))
pe <- parameterEstimates(fit)
pe <- pe[pe$op %in% c("=~", "~~") & pe$se > 0, ]
lx <- pe[pe$op == "=~", ]
ph <- pe[pe$op == "~~" & pe$lhs %in% c("visual", "textual", "speed"), ]
ph <- ph[order(match(ph$rhs, c("visual", "textual", "speed")), match(ph$lhs, c("visual", "textual", "speed"))), ]
td <- pe[pe$op == "~~" & pe$lhs == pe$rhs & grepl("^x", pe$lhs), ]
cat(sprintf("%.6f", c(lx$est, ph$est, td$est)), sep = ", ")
cat("\n")
