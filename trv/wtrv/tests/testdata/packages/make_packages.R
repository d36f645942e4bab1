# Package files of the sleepstudy data for the header-reader tests:
# level-1 and level-2 files as SPSS, Stata 8 and SAS version 5 transport
# files, a Stata file with a 9-character name, and a 30-variable SPSS file.
# Run with Rscript in this folder.
library(haven)
data(sleepstudy, package = "lme4")
l1 <- data.frame(SUBJECT = as.numeric(as.character(sleepstudy$Subject)),
                 REACTION = sleepstudy$Reaction, DAYS = sleepstudy$Days)
l2 <- data.frame(SUBJECT = unique(l1$SUBJECT), ONE = 1, LABEL = "s")
write_sav(l1, "sleep1.sav")
write_sav(l2, "sleep2.sav")
write_dta(l1, "sleep1.dta", version = 8)
write_dta(l2, "sleep2.dta", version = 8)
write_xpt(l1, "sleep1.xpt", version = 5)
write_xpt(l2, "sleep2.xpt", version = 5)
long <- l1
names(long)[3] <- "DAYSCOUNT"
write_dta(long, "longname.dta", version = 8)
wide <- as.data.frame(matrix(1, nrow = 2, ncol = 30, dimnames = list(NULL, sprintf("V%02d", 1:30))))
write_sav(wide, "wide.sav")
cat(sprintf("%s\n", c(names(l1), names(l2))))
