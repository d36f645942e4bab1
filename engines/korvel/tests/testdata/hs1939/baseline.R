# The independence (baseline) model of the three-factor fit of examples/hs1939.dat and the
# incremental fit indices that rest on it, with likelihood "wishart" (the chi-squares use
# N - 1), as lavaan gives them.
# Run: Rscript baseline.R > baseline.txt
suppressMessages(library(lavaan))
d <- read.table("../../../../../examples/hs1939.dat", col.names = paste0("x", 1:9))
fit <- cfa("visual =~ x1 + x2 + x3\ntextual =~ x4 + x5 + x6\nspeed =~ x7 + x8 + x9",
           data = d, likelihood = "wishart")
fm <- fitMeasures(fit, c("chisq", "baseline.chisq", "baseline.df", "nfi", "tli", "cfi", "ifi", "rfi"))
for (k in names(fm)) cat(sprintf("%s %.6f\n", k, fm[[k]]))
