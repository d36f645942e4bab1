# Writes cells_long.dta: the Penicillin cells of cells.dta in Stata 14 form (format 118), whose
# names may be longer than the 12 characters of a template line; the diameter is named
# "diameterofzone" (14 characters, its first 8 "diameter").
#   Rscript make_long_name.R   (in this folder)
library(lme4)
library(haven)
data(Penicillin)
d <- Penicillin[order(Penicillin$plate, Penicillin$sample), ]
write_dta(data.frame(plate = as.integer(d$plate), sample = as.integer(d$sample),
                     diameterofzone = as.numeric(d$diameter)),
          "cells_long.dta", version = 14)
