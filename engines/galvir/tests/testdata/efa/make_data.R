# Writes hs.raw, the nine ability tests x1..x9 of the Holzinger-Swineford data (301 cases),
# which the factor-analysis runs of the engine read; holzinger_efa.R prints the reference
# values of the same data.
library(lavaan)
x <- HolzingerSwineford1939[, paste0("x", 1:9)]
write.table(format(x, digits = 15), "hs.raw", row.names = FALSE, col.names = FALSE, quote = FALSE)
