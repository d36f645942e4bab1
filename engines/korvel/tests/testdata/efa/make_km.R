# Writes hs.km, the correlations of the nine ability tests x1..x9 of the Holzinger-Swineford
# data (N = 301) as a lower triangle by rows, and the chi-squares the tests expect:
# factanal's statistic and Bartlett's test rescaled to this engine's multiplier, which is
# larger by one (N - (2p+5)/6 - 2k/3 instead of N - 1 - (2p+5)/6 - 2k/3).
suppressMessages({library(lavaan); library(psych)})
r <- cor(HolzingerSwineford1939[, paste0("x", 1:9)])
n <- 301; p <- 9
rows <- sapply(1:9, function(i) paste(sprintf("%.10f", r[i, 1:i]), collapse = " "))
writeLines(rows, "hs.km")
b <- function(k) n - 1 - (2 * p + 5) / 6 - 2 * k / 3
cat("FA NF=3", sprintf("%.2f", factanal(covmat = r, factors = 3, n.obs = n)$STATISTIC * (b(3) + 1) / b(3)), "\n")
cat("FA k=0", sprintf("%.2f", cortest.bartlett(r, n = n)$chisq * (b(0) + 1) / b(0)), "\n")
cat("eigen", sprintf("%.2f", eigen(r)$values), "\n")
