# Reads the level-1 and level-2 residual files of the SPSS and Stata kinds
# with haven and compares them with the free-format files of the same run
# (make the files first: RESFILTYPE:FREEFORMAT, SPSS and STATA runs of the
# fixture in one folder; run there: Rscript check_files.R).  Prints the
# largest differences (the free-format file has six decimals) and the
# user-missing value the .sav declares.
suppressMessages(library(haven))
cmp <- function(a, f) max(abs(as.matrix(a[, -1]) - as.matrix(f[, -1])), na.rm = TRUE)
for (level in 1:2) {
  f <- read.csv(sprintf("resfil%d.dat", level), na.strings = ".")
  sav <- read_sav(sprintf("resfil%d.sav", level))
  dta <- read_dta(sprintf("resfil%d.dta", level))
  cat(sprintf("level %d: sav %.3g dta %.3g, missing %d %d %d\n", level, cmp(sav, f), cmp(dta, f),
              sum(is.na(sav)), sum(is.na(dta)), sum(is.na(f))))
}
raw <- read_sav("resfil2.sav", user_na = TRUE)
cat("declared user-missing:", unique(unlist(lapply(raw[, -1], function(x) attr(x, "na_values")))), "\n")
