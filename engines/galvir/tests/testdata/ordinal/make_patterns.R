# Response patterns of psych::bfi N1-N3, the first 150 complete cases: frequency and codes.
x <- na.omit(psych::bfi[, c("N1", "N2", "N3")])[1:150, ]
key <- apply(x, 1, paste, collapse = " ")
tab <- table(key)
writeLines(paste(as.integer(tab), names(tab)), "bfi_n3.pat")
