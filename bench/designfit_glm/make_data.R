# Writes glm.dat (100,000 cases in 20 strata of 50 PSUs: stratum psu w y n x1 x2 x3, with y and
# n = 1 - y the indicator columns of the response) and glm.syn for DesignFit (DEPVAR = n y, so
# that its estimates have svyglm's signs), and times survey::svyglm on the same data in one run.
# Usage: Rscript make_data.R [folder]
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args) > 0) args[1] else "."
set.seed(20261214)
n <- 100000
stratum <- rep(1:20, each = n / 20)
psu <- (stratum - 1) * 50 + rep(rep(1:50, each = n / 1000), 20)
w <- runif(n, 1, 5)
x1 <- rnorm(n); x2 <- rnorm(n); x3 <- rbinom(n, 1, 0.4)
y <- rbinom(n, 1, plogis(-0.5 + 0.8 * x1 - 0.4 * x2 + 0.3 * x3))
d <- data.frame(stratum, psu, w = round(w, 6), y, n = 1 - y, x1 = round(x1, 6), x2 = round(x2, 6), x3)
write.table(d, file.path(dir, "glm.dat"), row.names = FALSE, col.names = FALSE)
writeLines(c("GZLMOPTIONS ;", "INFILE = glm.dat ;", "INPUT = stratum psu w y n x1 x2 x3 ;",
             "STRATUM = stratum ; CLUSTER = psu ; WEIGHT = w ;",
             "DISTRIBUTION = BER ; LINK = LOGIT ; INTERCEPT = YES ;",
             "COVARS = x1 x2 x3 ; DEPVAR = n y ;"), file.path(dir, "glm.syn"))
suppressMessages(library(survey))
elapsed <- system.time({
  des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~w, nest = TRUE, data = d)
  fit <- svyglm(y ~ x1 + x2 + x3, design = des, family = quasibinomial())
})[["elapsed"]]
cat(sprintf("svyglm: %.3f s elapsed\n", elapsed))
print(coef(fit))
