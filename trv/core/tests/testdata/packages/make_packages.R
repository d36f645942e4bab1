# Small package files for the reader tests (Rscript in this folder):
# small.dta (Stata 8), small.sav, small.xpt (SAS version 5): numeric ID,
# a string CH, XV with an NA, YV; usermiss.sav: V with the missing range 7..9,
# W with the discrete missing values -1 and 99; longname.sav: a variable
# whose long name fits in 8 characters and one whose does not.
library(haven)
small <- data.frame(ID = c(12, 12, 30), CH = c("ab", "c", "defghijk"),
                    XV = c(1.5, NA, -2.25), YV = c(1e10, 0, 123456.789))
write_dta(small, "small.dta", version = 8)
write_sav(small, "small.sav")
write_xpt(small, "small.xpt", version = 5)
miss <- data.frame(V = labelled_spss(c(6, 7, 8.5, 9, 10), na_range = c(7, 9)),
                   W = labelled_spss(c(-1, 0, 99, 5, 1), na_values = c(-1, 99)))
write_sav(miss, "usermiss.sav")
long <- data.frame(Reaction = c(1, 2), ReactionTime = c(3, 4))
write_sav(long, "longname.sav")
# small.dta as Stata 13, 14 and 15 write it (formats 117, 118, 119)
write_dta(small, "small117.dta", version = 13)
write_dta(small, "small118.dta", version = 14)
write_dta(small, "small119.dta", version = 15)
