# Writes the Oats fixture of the TRVN2 MDM tests from nlme::Oats (6 blocks,
# 3 varieties per block, 4 nitrogen occasions: 72 records, 18 persons) and
# prints the values the tests expect into expected.txt.
#   Rscript make_oats.R   (in this folder)
library(nlme)
d <- as.data.frame(Oats)
d$blk <- paste0("B", as.integer(d$Block))
d$var <- c("GR", "MA", "VI")[match(as.character(d$Variety), c("Golden Rain", "Marvellous", "Victory"))]
d <- d[order(d$blk, d$var, d$nitro), ]
ind <- sapply(c(0, 0.2, 0.4, 0.6), function(n) as.integer(abs(d$nitro - n) < 1e-9))
writeLines(sprintf("%s %s %3d %3.1f %d %d %d %d", d$blk, d$var, d$yield, d$nitro,
                   ind[, 1], ind[, 2], ind[, 3], ind[, 4]), "l1.dat")
p <- unique(d[, c("blk", "var")])
writeLines(sprintf("%s %s %d", p$blk, p$var, as.integer(p$var == "GR")), "l2.dat")
b <- sort(unique(d$blk))
writeLines(sprintf("%s %d", b, seq_along(b)), "l3.dat")
# the level-3 file without block B3
writeLines(sprintf("%s %d", b[-3], seq_along(b)[-3]), "l3short.dat")

# Stata copies with character IDs, the level-2 ID standing before the level-3 ID
library(haven)
write_dta(data.frame(variety = d$var, block = d$blk, yield = as.numeric(d$yield), nitro = d$nitro,
                     n1 = as.numeric(ind[, 1]), n2 = as.numeric(ind[, 2]), n3 = as.numeric(ind[, 3]),
                     n4 = as.numeric(ind[, 4]), stringsAsFactors = FALSE), "l1.dta", version = 8)
write_dta(data.frame(variety = p$var, block = p$blk, golden = as.numeric(p$var == "GR"),
                     stringsAsFactors = FALSE), "l2.dta", version = 8)
write_dta(data.frame(block = b, blockno = as.numeric(seq_along(b)), stringsAsFactors = FALSE), "l3.dta", version = 8)

occ <- tapply(d$yield, d$nitro, mean)
kept <- d[d$blk != "B3", ]
out <- c(
  sprintf("counts %d %d %d", nrow(d), nrow(p), length(b)),
  sprintf("short_counts %d %d %d", nrow(kept), nrow(unique(kept[, c("blk", "var")])), length(b) - 1),
  paste("occasion_yield", paste(sprintf("%.10f", occ), collapse = " ")),
  paste("golden_mean", sprintf("%.10f", mean(p$var == "GR"))),
  paste("blockno_mean", sprintf("%.10f", mean(seq_along(b))))
)
writeLines(out, "expected.txt")
