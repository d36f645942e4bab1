# Files of the import tests: a UTF-8 variable name ("Schüle"), a text variable and a date, in
# SPSS and Stata form (haven), each with a copy cut short (the first half of its bytes).
# Run: Rscript make_import.R
suppressMessages(library(haven))
d <- data.frame(id = 1:6, "Sch\u00fcle" = c(3.5, 2.25, 4, 1.5, 5, 2.75), name = c("ann", "bob", "cy", "di", "ed", "flo"),
                born = as.Date(c("1960-01-01", "1961-01-01", "1999-12-31", "2000-02-29", "1970-01-01", "1959-12-31")),
                check.names = FALSE, stringsAsFactors = FALSE)
write_sav(d, "schools.sav")
write_dta(d, "schools.dta", version = 14)
for (f in c("schools.sav", "schools.dta")) {
  bytes <- readBin(f, "raw", file.size(f))
  writeBin(bytes[seq_len(length(bytes) %/% 2)], sub("schools", "cut", f))
}
# the dates as the files count them: Stata days since 1 January 1960, SPSS seconds since 14 October 1582
writeLines(c(paste(as.numeric(d$born - as.Date("1960-01-01")), collapse = " "),
             paste(as.numeric(difftime(d$born, as.Date("1582-10-14"), units = "secs")), collapse = " ")),
           "born.txt")
