# Writes the Orthodont fixture of the TRVN MDM tests from nlme::Orthodont
# (27 persons, 4 occasions: ages 8, 10, 12, 14) and prints the values the
# tests expect into expected.txt.
#   Rscript make_orthodont.R   (in this folder)
library(nlme)
library(haven)
d <- as.data.frame(Orthodont)
d$Subject <- as.character(d$Subject)
d <- d[order(d$Subject, d$age), ]
ind <- sapply(c(8, 10, 12, 14), function(a) as.integer(d$age == a))
ids <- sort(unique(d$Subject))
male <- as.integer(sapply(ids, function(s) d$Sex[d$Subject == s][1] == "Male"))
num <- match(d$Subject, ids)

# ASCII: level 1 (ID, DISTANCE, AGE, I1..I4), level 2 (ID, MALE)
writeLines(sprintf("%-3s %4.1f %2d %d %d %d %d", d$Subject, d$distance, d$age,
                   ind[, 1], ind[, 2], ind[, 3], ind[, 4]), "l1.dat")
writeLines(sprintf("%-3s %d", ids, male), "l2.dat")
# Stata and SPSS copies with numeric IDs 1..27 (the same order)
l1 <- data.frame(id = as.numeric(num), distance = d$distance, age = as.numeric(d$age),
                 i1 = as.numeric(ind[, 1]), i2 = as.numeric(ind[, 2]),
                 i3 = as.numeric(ind[, 3]), i4 = as.numeric(ind[, 4]))
l2 <- data.frame(id = as.numeric(seq_along(ids)), male = as.numeric(male))
write_dta(l1, "l1.dta", version = 8)
write_dta(l2, "l2.dta", version = 8)
write_sav(l1, "l1.sav")
write_sav(l2, "l2.sav")
# an SPSS copy whose record 6 lacks its distance
l1na <- l1; l1na$distance[6] <- NA
write_sav(l1na, "l1na.sav")
# Stata copies whose IDs carry a fraction (0.5 .. 26.5): rounded up they are 1 .. 27
l1f <- l1; l1f$id <- l1f$id - 0.5
l2f <- l2; l2f$id <- l2f$id - 0.5
write_dta(l1f, "l1frac.dta", version = 8)
write_dta(l2f, "l2frac.dta", version = 8)
# every person without the record of age 8: no person is complete
writeLines(readLines("l1.dat")[d$age != 8], "l1part.dat")

occ <- tapply(d$distance, d$age, mean)
out <- c(
  sprintf("counts %d %d", nrow(d), length(ids)),
  paste("occasion_distance", paste(sprintf("%.10f", occ), collapse = " ")),
  paste("distance_mean", sprintf("%.10f", mean(d$distance))),
  paste("male_mean", sprintf("%.10f", mean(male))),
  paste("first_person", ids[1], paste(sprintf("%.1f", d$distance[d$Subject == ids[1]]), collapse = " ")),
  paste("first_person_mean", sprintf("%.10f", mean(d$distance[d$Subject == ids[1]])))
)
writeLines(out, "expected.txt")
