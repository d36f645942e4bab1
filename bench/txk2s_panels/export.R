# Writes one panel design of the plm data sets as the three files of a TXK2S MDM template into
# the folder given: cells.dat (row, column, X, Y; the cells of a row together), rows.dat,
# cols.dat and panel.mdmt, the rows being the years and the columns the units of the panel, of
# which the first UNITS are kept (all without the argument).
#   males:  plm::Males, 8 years x 545 men, Y the log wage, X the experience (centred)
#   empluk: plm::EmplUK, 9 years x 140 firms (unbalanced), Y the log employment, X the log wage
#   sumhes: plm::SumHes, 26 years x 125 countries, Y the log GDP per head, X the savings rate / 10
#   Rscript export.R DESIGN FOLDER [UNITS]
suppressMessages(library(plm))
args <- commandArgs(TRUE)
design <- args[1]; out <- args[2]
d <- switch(design,
  males = { data(Males); data.frame(year = Males$year, unit = Males$nr, x = Males$exper - mean(Males$exper), y = Males$wage) },
  empluk = { data(EmplUK); data.frame(year = EmplUK$year, unit = EmplUK$firm, x = log(EmplUK$wage), y = log(EmplUK$emp)) },
  sumhes = { data(SumHes); data.frame(year = SumHes$year, unit = as.integer(SumHes$country), x = SumHes$sr / 10,
                                      y = log(SumHes$gdp)) },
  stop("unknown design ", design))
units <- sort(unique(d$unit))
if (length(args) > 2) units <- units[seq_len(min(as.integer(args[3]), length(units)))]
d <- d[d$unit %in% units, ]
d$row <- match(d$year, sort(unique(d$year)))
d$col <- match(d$unit, units)
d <- d[order(d$row, d$col), ]
writeLines(sprintf("R%02d C%04d %12.6f %12.6f", d$row, d$col, d$x, d$y), file.path(out, "cells.dat"))
writeLines(sprintf("R%02d %4d", seq_len(max(d$row)), seq_len(max(d$row))), file.path(out, "rows.dat"))
writeLines(sprintf("C%04d %4d", seq_along(units), seq_along(units)), file.path(out, "cols.dat"))
writeLines(c("#TXK2 MDM CREATION TEMPLATE", "rawdattype:ascii", "l1fname:cells.dat", "rowfname:rows.dat",
             "colfname:cols.dat", "numl1var:2", "numrowvar:1", "numcolvar:1",
             "l1format:(A3,1X,A5,1X,F12.6,1X,F12.6)", "rowformat:(A3,1X,F4.0)", "colformat:(A5,1X,F4.0)",
             "l1missing:n", "timeofdeletion:now", "mdmname:panel.mdm", "*begin l1vars", "X", "Y", "*end l1vars",
             "*begin rowvars", "YEAR", "*end rowvars", "*begin colvars", "UNIT", "*end colvars"),
           file.path(out, "panel.mdmt"))
cat(sprintf("%s: %d cells, %d years, %d units\n", design, nrow(d), max(d$row), length(units)))
