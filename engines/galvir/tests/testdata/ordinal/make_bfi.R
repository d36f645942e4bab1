# Writes bfi_n.raw, psych::bfi N1-N5 of the complete cases, which the ordinal factor-analysis
# run reads.
x <- na.omit(psych::bfi[, paste0("N", 1:5)])
write.table(x, "bfi_n.raw", row.names = FALSE, col.names = FALSE, quote = FALSE)
