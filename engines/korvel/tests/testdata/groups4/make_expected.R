# Four groups of psych::bfi (gender by age up to 25 or above; the cases without a missing
# value among A1-A5), the one-factor model of A1-A5 in every group with its own parameters
# (A1's loading fixed at 1), ML with likelihood "wishart": each group's share of the
# chi-square and the total.
# Run: Rscript make_expected.R > expected.txt (also writes groups.dat, the groups one after
# another in the order of expected.txt's "cases")
suppressMessages(library(lavaan))
v <- c("A1", "A2", "A3", "A4", "A5")
b <- psych::bfi
b <- b[complete.cases(b[, v]), ]
b$g <- paste0(b$gender, ifelse(b$age <= 25, "young", "older"))
b <- b[order(b$g), ]
write.table(b[, v], "groups.dat", row.names = FALSE, col.names = FALSE)
fit <- cfa("A =~ A1 + A2 + A3 + A4 + A5", data = b, group = "g", likelihood = "wishart")
t <- lavInspect(fit, "test")$standard
cat(sprintf("groups %s\n", paste(lavInspect(fit, "group.label"), collapse = " ")))
cat(sprintf("cases %s\n", paste(lavInspect(fit, "nobs"), collapse = " ")))
cat(sprintf("chisq %.6f\n", t$stat))
cat(sprintf("df %d\n", as.integer(t$df)))
cat(sprintf("group_chisq %s\n", paste(sprintf("%.6f", t$stat.group), collapse = " ")))
