# Writes hs.km, the correlations of the nine ability tests x1..x9 of the Holzinger-Swineford
# data (N = 301) as a lower triangle by rows, and the chi-squares the tests expect: this
# engine's minimum fit function chi-square (N - 1) F, with F factanal's criteria["objective"]
# (three factors) and -ln |R| (no factor).
suppressMessages({library(lavaan); library(psych)})
r <- cor(HolzingerSwineford1939[, paste0("x", 1:9)])
n <- 301; p <- 9
rows <- sapply(1:9, function(i) paste(sprintf("%.10f", r[i, 1:i]), collapse = " "))
writeLines(rows, "hs.km")
cat("FA NF=3", sprintf("%.2f", (n - 1) * factanal(covmat = r, factors = 3, n.obs = n)$criteria[["objective"]]), "\n")
cat("FA k=0", sprintf("%.2f", -(n - 1) * log(det(r))), "\n")
cat("eigen", sprintf("%.2f", eigen(r)$values), "\n")
