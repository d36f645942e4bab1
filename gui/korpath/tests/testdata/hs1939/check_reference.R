# hs1939_cfa_ml.txt is lavaan's output for the three-factor model of the nine tests in
# examples/hs1939.dat (ML, likelihood "wishart", first loadings fixed at 1). This script fits
# the model again and prints the chi-square and the largest difference from the estimates and
# standard errors listed in the file.
# Run: Rscript check_reference.R
suppressMessages(library(lavaan))
d <- read.table("hs1939.dat", col.names = paste0("x", 1:9))
fit <- cfa("visual =~ x1 + x2 + x3\ntextual =~ x4 + x5 + x6\nspeed =~ x7 + x8 + x9",
           data = d, likelihood = "wishart")
pe <- parameterEstimates(fit)
lines <- readLines("hs1939_cfa_ml.txt")
rows <- grep("^ *(visual|textual|speed|x[1-9]) +(=~|~~) +", lines, value = TRUE)
rows <- rows[seq_len(nrow(pe[pe$op %in% c("=~", "~~"), ]))]
listed <- read.table(text = rows, col.names = c("lhs", "op", "rhs", "est", "se", "z"), fill = TRUE)
m <- merge(listed, pe, by = c("lhs", "op", "rhs"), suffixes = c(".file", ".lavaan"))
cat(sprintf("chisq %.5f (file 85.02212)\n", fitMeasures(fit, "chisq")))
cat(sprintf("largest estimate difference %.2e\n", max(abs(m$est.file - m$est.lavaan))))
cat(sprintf("largest standard-error difference %.2e\n", max(abs(m$se.file - m$se.lavaan))))
