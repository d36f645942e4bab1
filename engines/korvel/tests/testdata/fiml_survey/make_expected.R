# Data files and reference values of the design-based FIML tests.
# Run: Rscript make_expected.R > expected.txt (also writes strat.dat, clus1.dat and bfin.dat).
suppressMessages({ library(survey); library(lavaan) })
data(api)
# apistrat: api00, the school type coded 1-3 as stratum, the sampling weight
s <- data.frame(api00 = apistrat$api00, stype = as.integer(apistrat$stype), pw = apistrat$pw)
write.table(s, "strat.dat", row.names = FALSE, col.names = FALSE)
ds <- svydesign(ids = ~1, strata = ~stype, weights = ~pw, data = s)
m <- svymean(~api00, ds)
cat(sprintf("strat_mean %.4f\n", coef(m)))
cat(sprintf("strat_se %.4f\n", SE(m)))
# the weight alone: no centring and no n/(n-1)
dw <- svydesign(ids = ~1, weights = ~pw, data = s)
n <- nrow(s)
cat(sprintf("weight_se %.4f\n", sqrt((n - 1) / n) * SE(svymean(~api00, dw))))
# apiclus1: clusters dnum, one stratum
c1 <- data.frame(api00 = apiclus1$api00, dnum = apiclus1$dnum, pw = apiclus1$pw)
write.table(c1, "clus1.dat", row.names = FALSE, col.names = FALSE)
dc <- svydesign(ids = ~dnum, weights = ~pw, data = c1)
mc <- svymean(~api00, dc)
cat(sprintf("clus_mean %.4f\n", coef(mc)))
cat(sprintf("clus_se %.4f\n", SE(mc)))
cat(sprintf("clus_clusters %d\n", length(unique(c1$dnum))))
# psych::bfi N1-N5 with age as cluster, one factor, variance of the factor 1
b <- psych::bfi[, c("N1", "N2", "N3", "N4", "N5", "age")]
d <- b
d[is.na(d)] <- -9
write.table(d, "bfin.dat", row.names = FALSE, col.names = FALSE)
model <- "F =~ N1 + N2 + N3 + N4 + N5"
f <- cfa(model, data = b, missing = "ml", cluster = "age", estimator = "MLR",
         information = "expected", meanstructure = TRUE, std.lv = TRUE)
pe <- parameterEstimates(f)
cat(sprintf("bfi_loadings %s\n", paste(sprintf("%.6f", pe$est[pe$op == "=~"]), collapse = " ")))
cat(sprintf("bfi_se %s\n", paste(sprintf("%.6f", pe$se[pe$op == "=~"]), collapse = " ")))
cat(sprintf("bfi_clusters %d\n", length(unique(b$age))))
# the scale factor q / tr(M B) from the ML fit's covariance and the per-age score totals
f0 <- cfa(model, data = b, missing = "ml", information = "expected",
          meanstructure = TRUE, std.lv = TRUE)
M <- vcov(f0)
sc <- lavScores(f0)
tot <- rowsum(sc, b$age)
G <- nrow(tot)
B <- G / (G - 1) * crossprod(scale(tot, center = TRUE, scale = FALSE))
q <- ncol(sc)
cat(sprintf("bfi_q %d\n", q))
cat(sprintf("bfi_scale %.5f\n", q / sum(diag(M %*% B))))
chi <- fitMeasures(f0, "chisq")
cat(sprintf("bfi_chisq %.3f\n", chi))
cat(sprintf("bfi_scaled %.3f\n", chi * q / sum(diag(M %*% B))))
