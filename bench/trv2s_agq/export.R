# Writes geepack::ohio (537 children, 2148 yearly records of wheeze at ages 7 to 10 and the
# mother's smoking) as the fixed-format level-1 and level-2 files of ohio.mdmt, children in
# order of id and records in order of age. Run: Rscript export.R FOLDER
suppressMessages(library(geepack))
out <- commandArgs(trailingOnly = TRUE)[1]
data(ohio, package = "geepack")
d <- ohio[order(ohio$id, ohio$age), ]
cat(sprintf("%4d%2d%3d\n", d$id, d$resp, d$age), sep = "", file = file.path(out, "l1.dat"))
s <- d[!duplicated(d$id), ]
cat(sprintf("%4d%2d\n", s$id, s$smoke), sep = "", file = file.path(out, "l2.dat"))
