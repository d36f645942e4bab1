# Pastes sorted by batch and cask as "one batch sample strength" and its unit counts.
library(lme4)
d <- Pastes[order(Pastes$batch, Pastes$cask), ]
b <- as.integer(d$batch)
s <- as.integer(factor(d$sample, levels = unique(d$sample)))
write.table(data.frame(1, b, s, d$strength), "pastes.dat", row.names = FALSE, col.names = FALSE)
cat("level-3 units", length(unique(b)), "\n")
cat("level-2 units", length(unique(s)), "\n")
cat("level-1 units", nrow(d), "\n")
cat("samples per batch", tapply(s, b, function(x) length(unique(x))), "\n")
cat("records per batch", table(b), "\n")
