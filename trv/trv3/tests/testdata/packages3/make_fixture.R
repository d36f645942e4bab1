# Small three-level Stata files for TRV3S MDM creation: a level-2 row with a
# missing value, a level-3 file whose numeric IDs are not sorted, string
# variables for the refusals, a level-3 row with a missing value.
# Run: Rscript make_fixture.R
suppressMessages(library(haven))
l1 <- data.frame(l3 = c(1, 1, 1, 2, 3), l2 = c(1, 1, 2, 1, 1), score = c(1, 2, 3, 4, 5))
l2 <- data.frame(l3 = c(1, 1, 2, 3), l2 = c(1, 2, 1, 1), rank = c(0, NA, 1, 1))
l3 <- data.frame(l3 = c(1, 2, 3), size = c(10, 20, 30), label = c("a", "b", "c"), sid = c("S1", "S2", "S3"))
write_dta(l1, "p1.dta", version = 8)
write_dta(l2, "p2.dta", version = 8)
write_dta(l3, "p3.dta", version = 8)
write_dta(l3[c(1, 3, 2), ], "p3u.dta", version = 8)
l3na <- l3
l3na$size[3] <- NA
write_dta(l3na, "p3na.dta", version = 8)
