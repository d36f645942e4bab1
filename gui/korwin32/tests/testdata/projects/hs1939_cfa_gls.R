# GLS estimates of the three-factor model of the nine tests in hs1939.dat, fitted to the
# covariance matrix with divisor N-1 (sample.cov.rescale = FALSE), as korvel87 fits it with
# "OU ME=GL".  Prints one line per loading, error variance and factor (co)variance.
# Run: Rscript hs1939_cfa_gls.R
suppressMessages(library(lavaan))
d <- read.table("hs1939.dat", col.names = paste0("x", 1:9))
S <- cov(d)
fit <- cfa("visual =~ x1 + x2 + x3\ntextual =~ x4 + x5 + x6\nspeed =~ x7 + x8 + x9",
           sample.cov = S, sample.nobs = nrow(d), estimator = "GLS", sample.cov.rescale = FALSE)
pe <- parameterEstimates(fit)
pe <- pe[pe$op %in% c("=~", "~~"), ]
for (i in seq_len(nrow(pe))) cat(sprintf("%s %s %s %.7f\n", pe$lhs[i], pe$op[i], pe$rhs[i], pe$est[i]))
