# Writes large.dat (100,000 cases in 50 strata of 40 PSUs, 2,000 PSUs: stratum psu w y n x1 x2
# x3, with y and n = 1 - y the indicator columns of the response) and large.syn for DesignFit
# (DEPVAR = n y, so that its estimates have svyglm's signs), then fits the same model with
# survey::svyglm on a svydesign of the data frame in this process: one untimed warm-up fit,
# then the median of the timed fits (the design and the fit; reading the data and loading the
# package not timed). Prints "svyglm: SECONDS" and each coefficient with its standard error.
# Usage: Rscript make_data.R [folder] [fits]
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args) > 0) args[1] else "."
fits <- if (length(args) > 1) as.integer(args[2]) else 3
set.seed(20261215)
n <- 100000
strata <- 50
psus <- 2000
stratum <- rep(1:strata, each = n / strata)
psu <- rep(1:psus, each = n / psus)
effect <- rnorm(psus, sd = 0.3)[psu]
w <- runif(n, 1, 5)
x1 <- rnorm(n); x2 <- rnorm(n); x3 <- rbinom(n, 1, 0.4)
y <- rbinom(n, 1, plogis(-0.5 + 0.8 * x1 - 0.4 * x2 + 0.3 * x3 + effect))
d <- data.frame(stratum, psu, w = round(w, 6), y, n = 1 - y, x1 = round(x1, 6), x2 = round(x2, 6), x3)
write.table(d, file.path(dir, "large.dat"), row.names = FALSE, col.names = FALSE)
writeLines(c("GZLMOPTIONS ;", "INFILE = large.dat ;", "INPUT = stratum psu w y n x1 x2 x3 ;",
             "STRATUM = stratum ; CLUSTER = psu ; WEIGHT = w ;",
             "DISTRIBUTION = BER ; LINK = LOGIT ; INTERCEPT = YES ;",
             "COVARS = x1 x2 x3 ; DEPVAR = n y ;"), file.path(dir, "large.syn"))
suppressMessages(library(survey))
fit <- function() {
  des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~w, nest = TRUE, data = d)
  svyglm(y ~ x1 + x2 + x3, design = des, family = quasibinomial())
}
m <- fit()
seconds <- sapply(seq_len(fits), function(i) system.time(m <<- fit())[["elapsed"]])
cat(sprintf("svyglm: %.4f\n", median(seconds)))
est <- coef(m)
se <- sqrt(diag(vcov(m)))
cat(sprintf("%s %.10g %.10g\n", c("intcept", "x1", "x2", "x3"), est, se), sep = "")
