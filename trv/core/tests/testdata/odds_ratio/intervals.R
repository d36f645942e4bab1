# 95% odds-ratio intervals exp(gamma -+ qt(0.975, df) se) of the odds-ratio
# table test (gamma 0.5, -1.2, 2.0; standard errors 1, 0.5, 0.25; df 5, 10,
# 30) and the quantiles themselves.  Writes expected.txt.  Run: Rscript intervals.R
gamma <- c(0.5, -1.2, 2.0); se <- c(1, 0.5, 0.25); df <- c(5, 10, 30)
q <- qt(0.975, df)
out <- c("# name values (intervals.R)", sprintf("qt_%d %.17g", df, q),
         sprintf("interval_%d (%.3f,%.3f)", df, exp(gamma - q * se), exp(gamma + q * se)))
writeLines(out, "expected.txt")
