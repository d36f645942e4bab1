# References of the hs1939 bases of the self-check table (hs1939_ml.ks8, hs1939_gls.ks8): the
# three-factor model fitted by lavaan on the covariance matrix (divisor N - 1). ML with
# likelihood = "wishart" (chi-squares and standard errors with N - 1); GLS as lavaan fits it.
# The independence chi-square is lavaan's baseline model under the same estimator. Writes
# hs1939_expected.txt. The mean-structure base (struct_means.ks8) gives the covariance matrix
# with eight digits: its ML fit is that of the matrix as given (keys means_...). lavaan's fits are polished by Newton steps with lavaan's own gradient
# and Hessian until the gradient vanishes (its default stop leaves the last digits to chance).
library(lavaan)
d <- read.table("hs1939.dat", col.names = paste0("X", 1:9))
n <- nrow(d)
model <- "Visual =~ X1 + X2 + X3
          Textual =~ X4 + X5 + X6
          Speed =~ X7 + X8 + X9"
out <- character()
put <- function(name, value) out <<- c(out, sprintf("%s %.12g", name, value))
cmd <- readLines("struct_means.ks8")
at <- which(cmd == "CM")
given <- matrix(0, 9, 9)
for (i in 1:9) given[i, 1:i] <- as.numeric(strsplit(trimws(cmd[at + i]), " +")[[1]])
given[upper.tri(given)] <- t(given)[upper.tri(given)]
dimnames(given) <- list(paste0("X", 1:9), paste0("X", 1:9))
for (m in c("ML", "GLS", "means")) {
  one <- function(...) if (m == "ML") cfa(..., data = d, likelihood = "wishart")
         else if (m == "means") cfa(..., sample.cov = given, sample.nobs = n, likelihood = "wishart")
         else cfa(..., data = d, estimator = "GLS")
  fit <- one(model)
  pt <- parTable(fit)
  x <- coef(fit)
  for (it in 1:8) {
    pt$est[pt$free > 0] <- x
    fit <- one(pt, optim.method = "none")
    g <- lavTech(fit, "gradient")
    if (max(abs(g)) < 1e-14) break
    x <- x - solve(lavTech(fit, "hessian"), g)
  }
  cat(m, "largest gradient", max(abs(g)), "\n")
  pe <- parameterEstimates(fit)
  key <- tolower(m)
  fm <- fitMeasures(fit, c("chisq", "baseline.chisq", "cfi"))
  put(paste0(key, "_chisq"), fm[["chisq"]])
  for (v in c("X2", "X3", "X5", "X9")) {
    k <- which(pe$op == "=~" & pe$rhs == v)
    put(paste0(key, "_lx_", v), pe$est[k])
    put(paste0(key, "_t_", v), pe$est[k] / pe$se[k])
  }
  put(paste0(key, "_chiind"), fm[["baseline.chisq"]])
  put(paste0(key, "_cfi"), fm[["cfi"]])
}
writeLines(out, "hs1939_expected.txt")
