# Reference estimates and standard errors of the two-factor model of the eight ordinal items
# (items.dat, made by sim.py), fitted by lavaan to the very matrices the data-preparation engine
# wrote (items.gv2: PM, AC, AV; km.gv2: KM, AC, AV of the same data).
# Run: python3 sim.py && galvir27 items.gv2 items.out && galvir27 km.gv2 km.out (optional:
# the files are kept) and Rscript make_expected.R > expected.txt
#
# lavaan takes the correlations as sample.cov of ordered variables, with thresholds (their
# values do not matter: they are saturated and carry a weight block of their own), the file's
# asymptotic covariances as NACOV and, as WLS.V, their inverse (WLS) or the inverse of their
# diagonal (DWLS). The files hold N times the asymptotic covariances, N = 1000. The standard
# errors are the robust ones (the sandwich around the weight matrix), which are the ordinary
# ones under WLS and under DWLS from the variances alone (AV file).
# Keys: <case>_est and <case>_se, the loadings of Y1..Y8 and the factor correlation.
suppressMessages(library(lavaan))
p <- 8; N <- 1000
nm <- paste0("Y", 1:p)
readMatrix <- function(f) {
  v <- as.numeric(sub("D", "E", scan(f, what = "", quiet = TRUE)))
  R <- matrix(0, p, p); k <- 0
  for (i in 1:p) for (j in 1:i) { k <- k + 1; R[i, j] <- v[k]; R[j, i] <- v[k] }
  dimnames(R) <- list(nm, nm)
  R
}
# marker, check value, count, kind, then the values
readAc <- function(f) {
  con <- file(f, "rb"); on.exit(close(con))
  readBin(con, "double", 2, endian = "little")
  head <- readBin(con, "integer", 2, size = 4, endian = "little")
  readBin(con, "double", head[1], endian = "little")
}
pairs <- do.call(rbind, lapply(2:p, function(i) cbind(i, 1:(i - 1))))  # (2,1), (3,1), (3,2), ...
m <- nrow(pairs)
lav <- do.call(rbind, lapply(1:(p - 1), function(j) cbind((j + 1):p, j)))  # lavaan: by columns
perm <- match(paste(lav[, 1], lav[, 2]), paste(pairs[, 1], pairs[, 2]))
gammaOf <- function(f) {
  a <- readAc(f)
  G <- matrix(0, m, m); k <- 0
  for (i in 1:m) for (j in 1:i) { k <- k + 1; G[i, j] <- a[k]; G[j, i] <- a[k] }
  G[perm, perm]
}
th <- rep(c(-1.5, -0.5, 0.5, 1.5), p)
attr(th, "th.idx") <- rep(1:p, each = 4)
nth <- length(th)
withThresholds <- function(G) {
  big <- diag(nth + m)
  big[nth + 1:m, nth + 1:m] <- G
  big
}
model <- "F1 =~ Y1 + Y2 + Y3 + Y4\nF2 =~ Y5 + Y6 + Y7 + Y8"
cases <- list(
  list("pm_dwls", "items.pm", "items.acm", "DWLS"),
  list("pm_wls", "items.pm", "items.acm", "WLS"),
  list("pm_dwls_av", "items.pm", "items.avm", "DWLS"),
  list("km_dwls", "items.km", "km.acm", "DWLS"),
  list("km_wls", "items.km", "km.acm", "WLS"))
for (cs in cases) {
  R <- readMatrix(cs[[2]])
  if (grepl("avm", cs[[3]])) {
    G <- diag(readAc(cs[[3]])[perm])  # variances only
  } else {
    G <- gammaOf(cs[[3]])
  }
  big <- withThresholds(G)
  W <- if (cs[[4]] == "WLS") solve(big) else diag(1 / diag(big))
  capture.output(fit <- suppressWarnings(cfa(model, sample.cov = R, sample.th = th, sample.nobs = N,
                              ordered = nm, estimator = cs[[4]], WLS.V = W, NACOV = big,
                              std.lv = TRUE, se = "robust.sem")))
  pe <- parameterEstimates(fit)
  pe <- pe[pe$op == "=~" | (pe$op == "~~" & pe$lhs == "F1" & pe$rhs == "F2"), ]
  cat(cs[[1]], "_est ", paste(sprintf("%.6f", pe$est), collapse = " "), "\n", sep = "")
  cat(cs[[1]], "_se ", paste(sprintf("%.6f", pe$se), collapse = " "), "\n", sep = "")
}
