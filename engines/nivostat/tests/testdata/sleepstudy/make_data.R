# sleepstudy as "one Subject Days Reaction" (a column of 1s first, subjects numbered in data
# order) and its unit counts, the expected data summary.
library(lme4)
d <- sleepstudy
s <- as.integer(factor(d$Subject, levels = unique(d$Subject)))
write.table(data.frame(1, s, d$Days, d$Reaction), "sleep.dat", row.names = FALSE, col.names = FALSE)
cat("level-2 units", length(unique(s)), "\n")
cat("level-1 units", nrow(d), "\n")
cat("records per unit", table(s), "\n")
