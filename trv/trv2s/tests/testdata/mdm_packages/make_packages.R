# The sleepstudy data as raw files of MDM creation: level 1 (SUBJECT,
# REACTION, DAYS) and level 2 (SUBJECT and the subject's number 1..18) as
# ASCII files, Stata 8, SPSS and SAS version 5 transport files (numeric
# subject IDs), a level-2 and a level-1 SPSS file with one NA, and expected.txt with
# R's means and counts.
# Run with Rscript in this folder; then make_systat.py.
library(haven)
data(sleepstudy, package = "lme4")
subject <- as.numeric(as.character(sleepstudy$Subject))
l1 <- data.frame(SUBJECT = subject, REACTION = sleepstudy$Reaction, DAYS = sleepstudy$Days)
ids <- unique(subject)
l2 <- data.frame(SUBJECT = ids, NUMBER = seq_along(ids))
write_dta(l1, "sleep1.dta", version = 8)
write_dta(l2, "sleep2.dta", version = 8)
write_sav(l1, "sleep1.sav")
write_sav(l2, "sleep2.sav")
write_xpt(l1, "sleep1.xpt", version = 5)
write_xpt(l2, "sleep2.xpt", version = 5)
l2na <- l2
l2na$NUMBER[3] <- NA
write_sav(l2na, "sleep2na.sav")
l1na <- l1
l1na$REACTION[5] <- NA
write_sav(l1na, "sleep1na.sav")

# ASCII files with every digit of the doubles
writeLines(sprintf("%-4d%25.17g%25.17g", l1$SUBJECT, l1$REACTION, l1$DAYS), "sleep1.dat")
writeLines(sprintf("%-4d%25.17g", l2$SUBJECT, l2$NUMBER), "sleep2.dat")

con <- file("expected.txt", "w")
writeLines("# R: colMeans of the level-1 and level-2 variables; N, J", con)
writeLines(sprintf("mean_reaction %.17g", mean(l1$REACTION)), con)
writeLines(sprintf("mean_days %.17g", mean(l1$DAYS)), con)
writeLines(sprintf("mean_number %.17g", mean(l2$NUMBER)), con)
writeLines(sprintf("sd_reaction %.17g", sd(l1$REACTION)), con)
writeLines(sprintf("records %d", nrow(l1)), con)
writeLines(sprintf("groups %d", nrow(l2)), con)
# without subject 3 (its level-2 row has the NA)
keep <- l1$SUBJECT != ids[3]
writeLines(sprintf("na_records %d", sum(keep)), con)
writeLines(sprintf("na_mean_reaction %.17g", mean(l1$REACTION[keep])), con)
close(con)
