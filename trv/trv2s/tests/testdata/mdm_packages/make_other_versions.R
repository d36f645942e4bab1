# The sleepstudy level-1 file of make_packages.R in two more forms: a SAS transport file of
# version 8 (sleep1_v8.xpt, what haven::write_xpt writes by default), which the engines refuse
# saying how to write version 5, and a Stata 14 file (sleep1_14.dta, format 118), whose first
# two thirds the tests take as a file cut short.
# Run with Rscript in this folder.
library(haven)
data(sleepstudy, package = "lme4")
subject <- as.numeric(as.character(sleepstudy$Subject))
l1 <- data.frame(SUBJECT = subject, REACTION = sleepstudy$Reaction, DAYS = sleepstudy$Days)
write_xpt(l1, "sleep1_v8.xpt", version = 8)
write_dta(l1, "sleep1_14.dta", version = 14)
