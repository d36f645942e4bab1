# Stata 8 files of the pastes data for a three-level MDM template (TRV3):
# level 1 the 60 strengths, level 2 the 30 samples, level 3 the 10 batches,
# each file carrying the numeric unit IDs of its level and the levels above.
# Run with Rscript in this folder.
library(haven)
data(Pastes, package = "lme4")
batch <- as.numeric(Pastes$batch)
sample <- as.numeric(factor(as.character(Pastes$sample), levels = unique(as.character(Pastes$sample))))
l1 <- data.frame(BATCH = batch, SAMPLE = sample, STRENGTH = Pastes$strength)
l2 <- unique(data.frame(BATCH = batch, SAMPLE = sample, CASK = as.numeric(Pastes$cask)))
l3 <- data.frame(BATCH = unique(batch), BATCHNO = unique(batch))
write_dta(l1, "pastes1.dta", version = 8)
write_dta(l2, "pastes2.dta", version = 8)
write_dta(l3, "pastes3.dta", version = 8)
# the same level-1 file as Stata 13, 14 and 15 write it (formats 117, 118, 119)
write_dta(l1, "pastes1_117.dta", version = 13)
write_dta(l1, "pastes1_118.dta", version = 14)
write_dta(l1, "pastes1_119.dta", version = 15)
