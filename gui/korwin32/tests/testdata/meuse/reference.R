# sp's meuse data as the diagram tests read them, and lavaan's reference values.
# meuse.csv: the data frame as R's write.csv writes it (quoted names, "NA" for the two missing
# organic-matter values).  The tests take the complete cases (153) and the natural logarithms of
# the four metals.  Models: Metal by the logs of cadmium, copper, lead and zinc, Site by elev,
# dist and om, factor variances fixed at 1 and their correlation free (as the diagram's TALMORE
# syntax asks for); then the same without lzinc.  ML with likelihood "wishart"; for each the
# diagram's fit line: the normal-theory chi-square (N-1)/2 tr(((S - Sigma) Sigma^-1)^2) at those
# estimates, its degrees of freedom, the p-value and the RMSEA sqrt(max(chi2 - df, 0) / (df (N - 1))).
# Run: Rscript reference.R
suppressMessages({library(sp); library(lavaan)})
data(meuse)
write.csv(meuse, "meuse.csv")
d <- read.csv("meuse.csv")
d <- d[complete.cases(d[, c("cadmium", "copper", "lead", "zinc", "elev", "dist", "om")]), ]
d$lcadmium <- log(d$cadmium); d$lcopper <- log(d$copper); d$llead <- log(d$lead); d$lzinc <- log(d$zinc)
fitline <- function(model, vars) {
  fit <- cfa(model, data = d, std.lv = TRUE, likelihood = "wishart")
  S <- cov(d[, vars])
  Sigma <- fitted(fit)$cov[vars, vars]
  N <- nrow(d)
  df <- fitMeasures(fit, "df")
  M <- (S - Sigma) %*% solve(Sigma)
  chi <- (N - 1) / 2 * sum(diag(M %*% M))
  cat(sprintf("N=%d lavaan chisq=%.3f\n", N, fitMeasures(fit, "chisq")))
  cat(sprintf("Chi-Square=%.2f, df=%d, P-value=%.5f, RMSEA=%.3f\n", chi, as.integer(df),
              pchisq(chi, df, lower.tail = FALSE), sqrt(max(chi - df, 0) / (df * (N - 1)))))
  pe <- parameterEstimates(fit)
  e <- pe[pe$op == "=~" | (pe$op == "~~" & pe$lhs != pe$rhs), ]
  cat(sprintf("%s %s %s %.4f\n", e$lhs, e$op, e$rhs, e$est), sep = "")
}
fitline("Metal =~ lcadmium + lcopper + llead + lzinc\nSite =~ elev + dist + om",
        c("lcadmium", "lcopper", "llead", "lzinc", "elev", "dist", "om"))
fitline("Metal =~ lcadmium + lcopper + llead\nSite =~ elev + dist + om",
        c("lcadmium", "lcopper", "llead", "elev", "dist", "om"))
