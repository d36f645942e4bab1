# Writes SAS V5 transport copies of the Penicillin cells, rows and columns
# (numeric IDs, as cells.dta, rows.dta and cols.dta): the test's stand-in for
# the SAS system hands them out as the converted data sets.
#   Rscript make_sas.R   (in this folder)
library(lme4)
library(haven)
data(Penicillin)
d <- Penicillin[order(Penicillin$plate, Penicillin$sample), ]
write_xpt(data.frame(plate = as.numeric(as.integer(d$plate)), sample = as.numeric(as.integer(d$sample)),
                     diameter = as.numeric(d$diameter)), "cells.xpt", version = 5, name = "CELLS")
write_xpt(data.frame(plate = as.numeric(seq_along(levels(d$plate))), plateno = as.numeric(seq_along(levels(d$plate)))),
          "rows.xpt", version = 5, name = "ROWS")
write_xpt(data.frame(sample = as.numeric(seq_along(levels(d$sample))), sampno = as.numeric(seq_along(levels(d$sample)))),
          "cols.xpt", version = 5, name = "COLS")
