# SPSS files of the -SPSS conversion test. Run from this folder: Rscript make_data.R
# Expected GVD: the numeric columns A and B, rows (1, 3), (2.5, 4), (-999999, 5); in umiss.sav
# the user-missing 9 of M and the values 5 and 6 of R's missing range become -999999 as well
# (haven::read_sav reads them as NA).
library(haven)
d <- data.frame(A = c(1, 2.5, NA), B = c(3, 4, 5), S = c("x", "yy", "z"))
write_sav(d, "DATA.SAV")
write_sav(d, "plain.sav", compress = "none")
u <- data.frame(M = labelled_spss(c(1, 9, 3), na_values = 9),
                R = labelled_spss(c(5, 6, 7), na_range = c(5, 6)))
write_sav(u, "umiss.sav")
write_sav(d, "zlib.zsav", compress = "zsav")
