# Two factors of MASS::UScrime (47 states) in the raw units: GDP Ineq Ed Po1 Po2 on the first,
# U1 U2 LF on the second, first loadings fixed at 1, factor covariance free. lavaan's ML fit
# with the divisor N - 1 (likelihood = "wishart"): its minimum, and whether the error
# variance of U2 comes out negative there. lavaan reaches C1 = 128.4026 with a negative error
# variance of U2 too; korvel87 stops at another, higher minimum (C1 = 219.7705, error
# variance of U2 -60.88, squared multiple correlation 1.85), which must be said.
# Run: Rscript make_expected.R > expected.txt (also writes uscrime.dat)
suppressMessages({library(MASS); library(lavaan)})
d <- UScrime[, c("GDP", "Ineq", "Ed", "Po1", "Po2", "U1", "U2", "LF")]
write.table(d, "uscrime.dat", row.names = FALSE, col.names = FALSE, quote = FALSE)
m <- "wealth =~ GDP + Ineq + Ed + Po1 + Po2\nlabour =~ U1 + U2 + LF"
fit <- suppressWarnings(sem(m, data = d, likelihood = "wishart"))
pe <- parameterEstimates(fit, se = FALSE)
cat(sprintf("lavaan_converged %d\n", as.integer(lavInspect(fit, "converged"))))
cat(sprintf("lavaan_c1 %.4f\n", fitMeasures(fit, "chisq")))
cat(sprintf("lavaan_theta_U2 %.4f\n", pe$est[pe$op == "~~" & pe$lhs == "U2" & pe$rhs == "U2"]))
th <- pe$est[pe$op == "~~" & pe$lhs == "U2" & pe$rhs == "U2"]
cat(sprintf("lavaan_r2_U2 %.4f\n", 1 - th / fitted(fit)$cov["U2", "U2"]))
