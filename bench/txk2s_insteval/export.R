# Writes the ratings of lme4::InstEval of some of its students as the three files of a TXK2S MDM
# template into the folder given: cells.dat (student, lecturer, rating; the records of a student
# together, in the data set's order), rows.dat (students) and cols.dat (the lecturers they rated),
# and insteval.mdmt. The students: the first S, or P per cent of them drawn at random with a fixed
# seed (all 2972 without the argument).
#   Rscript export.R FOLDER [S | P%]
suppressMessages(library(lme4))
args <- commandArgs(TRUE)
out <- args[1]
all <- nlevels(InstEval$s)
size <- if (length(args) > 1) args[2] else as.character(all)
if (endsWith(size, "%")) {
  set.seed(20240101)
  keep <- sort(sample.int(all, round(all * as.numeric(sub("%$", "", size)) / 100)))
} else {
  keep <- seq_len(as.integer(size))
}
d <- InstEval[as.integer(InstEval$s) %in% keep, ]
d <- droplevels(d)
s <- as.integer(d$s); l <- as.integer(d$d)
o <- order(s)
writeLines(sprintf("S%04d D%04d %d", s[o], l[o], as.integer(as.character(d$y[o]))), file.path(out, "cells.dat"))
writeLines(sprintf("S%04d %4d", seq_len(nlevels(d$s)), seq_len(nlevels(d$s))), file.path(out, "rows.dat"))
writeLines(sprintf("D%04d %4d", seq_len(nlevels(d$d)), seq_len(nlevels(d$d))), file.path(out, "cols.dat"))
writeLines(c("#TXK2 MDM CREATION TEMPLATE", "rawdattype:ascii", "l1fname:cells.dat", "rowfname:rows.dat",
             "colfname:cols.dat", "numl1var:1", "numrowvar:1", "numcolvar:1", "l1format:(A5,1X,A5,1X,F1.0)",
             "rowformat:(A5,1X,F4.0)", "colformat:(A5,1X,F4.0)", "l1missing:n", "timeofdeletion:now",
             "mdmname:insteval.mdm", "*begin l1vars", "Y", "*end l1vars", "*begin rowvars", "STUDENT",
             "*end rowvars", "*begin colvars", "LECTURER", "*end colvars"), file.path(out, "insteval.mdmt"))
cat(sprintf("%d ratings, %d students, %d lecturers\n", nrow(d), nlevels(d$s), nlevels(d$d)))
