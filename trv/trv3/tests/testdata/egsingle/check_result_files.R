# Reads the SPSS and Stata residual files of a TRV3S run on this fixture with
# haven (model of make_residuals.R, RESFIL1..3:Y, RESFILTYPE:SPSS, then STATA)
# and prints what the tests check byte by byte: names, row counts, values.
#   Run in the run's folder: Rscript check_result_files.R
suppressMessages(library(haven))
for (f in c("resfil1.sav", "resfil2.sav", "resfil3.sav", "resfil1.dta", "resfil2.dta", "resfil3.dta")) {
  if (!file.exists(f)) next
  d <- if (grepl("sav$", f)) read_sav(f) else read_dta(f)
  cat(f, nrow(d), "rows:", names(d), "\n")
  print(head(as.data.frame(d), 2))
}
