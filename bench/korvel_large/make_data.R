# Writes large.dat (100,000 complete cases of 30 indicators of 6 correlated factors, five
# indicators each, four decimals) and large.ks8 (the CFA by ML, the first loading of each factor
# fixed at 1) for korvel87, then fits the same model with lavaan's cfa(likelihood = "wishart") on
# the data frame in this process: one untimed warm-up fit, then the median of the timed fits
# (reading the data and loading the package not timed). Prints "lavaan: SECONDS" and every free
# estimate ("name value"), which run.sh looks up in korvel87's report.
# Usage: Rscript make_data.R [folder] [fits] [cases] [factors] [indicators per factor]
# (other sizes draw other models of the same kind: loadings and factor correlations repeat)
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args) > 0) args[1] else "."
fits <- if (length(args) > 1) as.integer(args[2]) else 3
set.seed(20261215)
n <- if (length(args) > 2) as.integer(args[3]) else 100000
nf <- if (length(args) > 3) as.integer(args[4]) else 6
per <- if (length(args) > 4) as.integer(args[5]) else 5
p <- nf * per
phi <- matrix(0.3, nf, nf)
diag(phi) <- 1
phi[cbind(1:(nf - 1), 2:nf)] <- phi[cbind(2:nf, 1:(nf - 1))] <- 0.45
loading <- rep(rep_len(c(1, 0.8, 0.7, 0.9, 0.6), per), nf) *
  rep(rep_len(c(0.9, 1, 1.1, 0.8, 1.2, 1), nf), each = per)
eta <- matrix(rnorm(n * nf), n) %*% chol(phi)
x <- eta[, rep(1:nf, each = per)] * rep(loading, each = n) + matrix(rnorm(n * p, sd = 0.7), n)
x <- round(x, 4)
names <- sprintf("v%02d", 1:p)
colnames(x) <- names
writeLines(do.call(paste, as.data.frame(formatC(x, format = "f", digits = 4))),
           file.path(dir, "large.dat"))
free <- unlist(lapply(1:nf, function(f) sprintf("LX(%d,%d)", (f - 1) * per + 2:per, f)))
fixed <- sprintf("LX(%d,%d)", (1:nf - 1) * per + 1, 1:nf)
writeLines(c(sprintf("CFA of %d indicators on %d factors, %d complete cases", p, nf, n),
             sprintf("DA NI=%d NO=%d MA=CM", p, n),
             "LA", paste(names, collapse = " "),
             "RA FI=large.dat",
             sprintf("MO NX=%d NK=%d LX=FU,FI PH=SY,FR TD=DI,FR", p, nf),
             "LK", paste(sprintf("f%d", 1:nf), collapse = " "),
             paste("FR", paste(free, collapse = " ")),
             paste("VA 1", paste(fixed, collapse = " ")),
             "OU"), file.path(dir, "large.ks8"))
suppressMessages(library(lavaan))
d <- as.data.frame(x)
model <- paste(sapply(1:nf, function(f)
  sprintf("f%d =~ %s", f, paste(names[(f - 1) * per + 1:per], collapse = " + "))), collapse = "\n")
fit <- function() cfa(model, data = d, likelihood = "wishart")
m <- fit()
seconds <- sapply(seq_len(fits), function(i) system.time(m <<- fit())[["elapsed"]])
cat(sprintf("lavaan: %.4f\n", median(seconds)))
est <- coef(m)
cat(sprintf("%s %.10g\n", gsub(" ", "", names(est)), est), sep = "")
