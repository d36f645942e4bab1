# Three-level fixture from mlmRev::egsingle: children's yearly mathematics
# scores (level 1) within children (level 2) within schools (level 3).
# Writes the ASCII files, the creation template, the same data as Stata 8,
# SPSS and SAS V5 transport files (numeric IDs), and expected.txt with the
# values an MDM made from them must hold.  Run: Rscript make_fixture.R
suppressMessages({library(mlmRev); library(haven)})
d <- egsingle
school <- as.numeric(as.character(d$schoolid))
child <- as.numeric(as.character(d$childid))
stopifnot(!is.unsorted(order(school, child)))
l1 <- data.frame(school = school, child = child, year = d$year, math = d$math)
kids <- !duplicated(child)
l2 <- data.frame(school = school[kids], child = child[kids],
                 female = as.numeric(d$female[kids] == "Female"))
schools <- !duplicated(school)
l3 <- data.frame(school = school[schools], lowinc = d$lowinc[schools], size = d$size[schools])

writeLines(sprintf("%4.0f %9.0f %4.1f %6.3f", l1$school, l1$child, l1$year, l1$math), "eg1.dat")
writeLines(sprintf("%4.0f %9.0f %1.0f", l2$school, l2$child, l2$female), "eg2.dat")
writeLines(sprintf("%4.0f %5.1f %4.0f", l3$school, l3$lowinc, l3$size), "eg3.dat")

for (k in 1:3) {
  x <- list(l1, l2, l3)[[k]]
  write_dta(x, sprintf("eg%d.dta", k), version = 8)
  write_sav(x, sprintf("eg%d.sav", k))
  write_xpt(x, sprintf("eg%d.xpt", k), version = 5, name = sprintf("EG%d", k))
}

stat_line <- function(name, x)
  sprintf("%s %d %.2f %.2f %.2f %.2f", name, length(x), mean(x), sd(x), min(x), max(x))
sink("expected.txt")
cat("# counts: N J K largest-unit\n")
cat(nrow(l1), nrow(l2), nrow(l3), max(table(child)), "\n")
cat("# means: level 1 (year math), level 2 (female), level 3 (lowinc size)\n")
cat(sprintf("%.17g", c(colMeans(l1[, 3:4]), mean(l2$female), colMeans(l3[, 2:3]))), "\n")
cat("# statistics-file lines: name N mean SD min max\n")
cat(stat_line("YEAR", l1$year), stat_line("MATH", l1$math), stat_line("FEMALE", l2$female),
    stat_line("LOWINC", l3$lowinc), stat_line("SIZE", l3$size), sep = "\n")
cat("\n")
sink()
