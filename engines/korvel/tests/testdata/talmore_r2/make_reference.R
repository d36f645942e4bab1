# Reference for talmore_r2/path.spl: a path model of four observed variables, one of them
# (pop) in units that make the fitted residuals large. Writes path.spl and expected.txt.
# R2 of a structural equation is 1 - psi / sigma_yy (lavaan's r2); the fitted residuals are
# S - Sigma with S divided by N - 1, as lavaan's residuals(type = "raw") with
# sample.cov.rescale = FALSE.
# Run: Rscript make_reference.R
library(lavaan)
set.seed(126)
n <- 200
pop <- rnorm(n, 5e6, 2e6)
gdp <- 2e-7 * pop + rnorm(n)
fert <- 3e-7 * pop - 0.8 * gdp + rnorm(n, sd = 0.6)
lifeF <- -1.1 * fert + 0.5 * gdp + 1e-7 * pop + rnorm(n, sd = 0.5)
d <- data.frame(pop, gdp, fert, lifeF)
S <- cov(d)
model <- "fert ~ pop + gdp\nlifeF ~ fert + gdp"
fit <- sem(model, sample.cov = S, sample.nobs = n, likelihood = "wishart",
           sample.cov.rescale = FALSE, fixed.x = TRUE)
r2 <- inspect(fit, "r2")
res <- residuals(fit, type = "raw")$cov
vars <- c("pop", "gdp", "fert", "lifeF")
lines <- c("A path model with a variable in large units", "Observed Variables: pop gdp fert lifeF",
           "Covariance Matrix")
for (i in 1:4) lines <- c(lines, paste(sprintf("%.10g", S[vars[i], vars[1:i]]), collapse = " "))
lines <- c(lines, paste("Sample Size =", n), "Relationships:", "fert = pop gdp",
           "lifeF = fert gdp", "Options: ND=3 RS", "End of Problem")
writeLines(lines, "path.spl")
r <- res[vars, vars]
low <- r[lower.tri(r, diag = TRUE)]
out <- c(sprintf("r2_fert %.10g", r2[["fert"]]), sprintf("r2_lifeF %.10g", r2[["lifeF"]]),
         sprintf("residual_min %.10g", min(low)), sprintf("residual_max %.10g", max(low)),
         sprintf("residual_pop_lifeF %.10g", r["lifeF", "pop"]))
writeLines(out, "expected.txt")
