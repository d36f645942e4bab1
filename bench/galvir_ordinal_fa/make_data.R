# Writes the ten items N1-N5 and C1-C5 of psych::bfi, complete cases, to the file named first.
args <- commandArgs(trailingOnly = TRUE)
x <- na.omit(psych::bfi[, c(paste0("N", 1:5), paste0("C", 1:5))])
write.table(x, args[1], row.names = FALSE, col.names = FALSE, quote = FALSE)
