# Reference of the MIMIC row: lavaan's fit of the model with fixed x and the equality constraint
# (correlations as given, N = 200, the normal-theory likelihood with divisor N - 1).
suppressMessages(library(lavaan))
v <- c("Y1", "Y2", "Y3", "X1", "X2")
S <- matrix(0, 5, 5, dimnames = list(v, v))
low <- c(1, .5, 1, .4, .45, 1, .3, .35, .3, 1, .25, .3, .2, .2, 1)
S[upper.tri(S, diag = TRUE)] <- low; S <- S + t(S) - diag(diag(S))
m <- 'eta =~ 1*Y1 + Y2 + Y3
      eta ~ a*X1 + a*X2'
f <- sem(m, sample.cov = S, sample.nobs = 200, likelihood = "wishart", fixed.x = TRUE)
cat("chisq", sprintf("%.4f", fitMeasures(f, "chisq")), "df", fitMeasures(f, "df"), "\n")
pe <- parameterEstimates(f)
print(pe[pe$op %in% c("=~", "~"), c("lhs", "op", "rhs", "est")], digits = 6)
