# Writes the ratings of lme4::InstEval of P per cent of the students (drawn at random with a fixed
# seed; all 2972 without an argument) as the three files of a TXK2S MDM template into the folder
# given: cells.dat (student, lecturer, rating; the records of a student together, in the data
# set's order), rows.dat (students) and cols.dat (the lecturers they rated), and insteval.mdmt.
#   Rscript export.R FOLDER [P]
suppressMessages(library(lme4))
args <- commandArgs(TRUE)
out <- args[1]
percent <- if (length(args) > 1) as.numeric(args[2]) else 100
all <- nlevels(InstEval$s)
set.seed(20240101)
keep <- sort(sample.int(all, round(all * percent / 100)))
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
