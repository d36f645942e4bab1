# The nine-test model of hs1939.ks8 with the added loading of x4 on visual (the path drawn
# from Visual to x4 in the diagram test): lavaan's ML estimates (wishart likelihood, the
# engine's covariance matrix with divisor N-1).
# Run: Rscript cross_loading.R
suppressMessages(library(lavaan))
d <- read.table("hs1939.dat", col.names = paste0("x", 1:9))
fit <- cfa("visual =~ x1 + x2 + x3 + x4\ntextual =~ x4 + x5 + x6\nspeed =~ x7 + x8 + x9",
           data = d, likelihood = "wishart")
pe <- parameterEstimates(fit)
pe <- pe[pe$op %in% c("=~", "~~"), ]
for (i in seq_len(nrow(pe))) cat(sprintf("%s %s %s %.6f\n", pe$lhs[i], pe$op[i], pe$rhs[i], pe$est[i]))
