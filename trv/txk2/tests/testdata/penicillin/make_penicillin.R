# Writes the Penicillin fixture of the cross-classified MDM tests from
# lme4::Penicillin (144 cells: 24 plates by 6 samples) and prints the values
# the tests expect into expected.txt.
#   Rscript make_penicillin.R   (in this folder)
library(lme4)
library(haven)
data(Penicillin)
d <- Penicillin[order(Penicillin$plate, Penicillin$sample), ]
plate_no <- as.integer(d$plate)
sample_no <- as.integer(d$sample)

# ASCII: cells (plate, sample, DIAMETER), rows (plate, PLATENO), columns (sample, SAMPNO)
writeLines(sprintf("%s %s %2d", d$plate, d$sample, d$diameter), "cells.dat")
writeLines(sprintf("%s %2d", levels(d$plate), seq_along(levels(d$plate))), "rows.dat")
writeLines(sprintf("%s %d", levels(d$sample), seq_along(levels(d$sample))), "cols.dat")

# Stata (format 113) with numeric IDs
write_dta(data.frame(plate = plate_no, sample = sample_no, diameter = as.numeric(d$diameter)),
          "cells.dta", version = 8)
# the same cells with character IDs
write_dta(data.frame(plate = as.character(d$plate), sample = as.character(d$sample),
                     diameter = as.numeric(d$diameter), stringsAsFactors = FALSE),
          "cellsc.dta", version = 8)
write_dta(data.frame(plate = seq_along(levels(d$plate)), plateno = as.numeric(seq_along(levels(d$plate)))),
          "rows.dta", version = 8)
write_dta(data.frame(sample = seq_along(levels(d$sample)), sampno = as.numeric(seq_along(levels(d$sample)))),
          "cols.dta", version = 8)

stats <- function(x) sprintf("%d %.10f %.10f %.10f %.10f", length(x), mean(x), sd(x), min(x), max(x))
out <- c(
  sprintf("counts %d %d %d", nrow(d), nlevels(d$plate), nlevels(d$sample)),
  paste("diameter", stats(d$diameter)),
  paste("plateno", stats(seq_along(levels(d$plate)))),
  paste("sampno", stats(seq_along(levels(d$sample)))),
  paste("plate_means", paste(sprintf("%.10f", tapply(d$diameter, d$plate, mean)), collapse = " ")),
  paste("cells", paste(d$diameter, collapse = " ")),
  paste("columns", paste(sample_no - 1, collapse = " "))
)
writeLines(out, "expected.txt")
