# Reference values of the convergence fixtures: lavaan with likelihood = "wishart".
# Writes expected.txt: "case chisq value", then "case est se" per free parameter in the
# order the report prints them. Run: Rscript reference.R
library(lavaan)
out <- character()
put <- function(case, est, se) out <<- c(out, sprintf("%s %.8f %.8f", case, est, se))

hs <- read.table("hs1939.dat")
names(hs) <- paste0("X", 1:9)
three <- 'Visual =~ X1 + X2 + X3
          Textual =~ X4 + X5 + X6
          Speed =~ X7 + X8 + X9'
emit <- function(case, fit, order) {
  out <<- c(out, sprintf("%s chisq %.8f", case, fitMeasures(fit, "chisq")))
  pe <- parameterEstimates(fit)
  for (k in order) put(case, pe$est[k], pe$se[k])
}
# st3: PH=ST, every loading free: LX by rows, PH below the diagonal by rows, TD
f <- cfa(three, data = hs, std.lv = TRUE, likelihood = "wishart")
pe <- parameterEstimates(f)
lx <- which(pe$op == "=~")
ph <- match(c("Visual~~Textual", "Visual~~Speed", "Textual~~Speed"), paste0(pe$lhs, "~~", pe$rhs))
td <- which(pe$op == "~~" & pe$lhs == pe$rhs & pe$lhs %in% names(hs))
emit("st3", f, c(lx, ph, td))

# st1: one factor of X1-X3 with unit variance
f <- cfa('F =~ X1 + X2 + X3', data = hs, std.lv = TRUE, likelihood = "wishart")
pe <- parameterEstimates(f)
emit("st1", f, c(which(pe$op == "=~"), which(pe$op == "~~" & pe$lhs == pe$rhs & pe$lhs != "F")))

# ir: the marker-variable model; the interval (0, 2) of LX(2,1) holds its estimate inside
f <- cfa(three, data = hs, likelihood = "wishart")
pe <- parameterEstimates(f)
free <- which(pe$op == "=~" & pe$se > 0)
phi <- match(c("Visual~~Visual", "Textual~~Visual", "Visual~~Textual", "Textual~~Textual",
               "Visual~~Speed", "Textual~~Speed", "Speed~~Speed"), paste0(pe$lhs, "~~", pe$rhs))
phi <- phi[!is.na(phi)]
td <- which(pe$op == "~~" & pe$lhs == pe$rhs & pe$lhs %in% names(hs))
emit("ir", f, c(free, phi, td))

# cfa2: two factors of X1-X6, marker loadings
f <- cfa('Visual =~ X1 + X2 + X3
          Textual =~ X4 + X5 + X6', data = hs, likelihood = "wishart")
pe <- parameterEstimates(f)
free <- which(pe$op == "=~" & pe$se > 0)
phi <- match(c("Visual~~Visual", "Visual~~Textual", "Textual~~Textual"), paste0(pe$lhs, "~~", pe$rhs))
td <- which(pe$op == "~~" & pe$lhs == pe$rhs & pe$lhs %in% names(hs))
emit("cfa2", f, c(free, phi, td))

# path: attitude survey; BE(2,1) BE(3,1), GA(1,1) GA(3,1), PH, PS. The report's standard
# errors use n' = N - 1 - NK for a model of observed variables, lavaan's N - 1: the lavaan
# standard errors are multiplied by sqrt((N - 1) / (N - 2)). path100 holds the same scores
# times 100; its exact maximum is path's with variances times 10^4 (lavaan's own stopping
# rule ends that fit early, so the rescaled values are the reference).
att <- read.table("att.dat")
names(att) <- c("rating", "complaints", "privileges", "learning", "raises", "critical", "advance")
m <- 'complaints ~ learning
      rating ~ complaints
      raises ~ complaints + learning
      rating ~~ 0*raises'
f <- sem(m, data = att, likelihood = "wishart", fixed.x = FALSE)
pe <- parameterEstimates(f)
key <- paste0(pe$lhs, pe$op, pe$rhs)
order <- match(c("rating~complaints", "raises~complaints", "complaints~learning",
                 "raises~learning", "learning~~learning", "complaints~~complaints",
                 "rating~~rating", "raises~~raises"), key)
n <- nrow(att)
adj <- sqrt((n - 1) / (n - 2))
for (s in c(1, 100)) {
  case <- if (s == 1) "path" else "path100"
  out <- c(out, sprintf("%s chisq %.8f", case, fitMeasures(f, "chisq")))
  for (k in order) {
    scale <- if (pe$op[k] == "~~") s^2 else 1
    put(case, pe$est[k] * scale, pe$se[k] * scale * adj)
  }
}

# boston: one factor of nox, indus, age and dis of MASS::Boston, the loading of nox fixed at
# one (nox has variance 0.013). Writes boston.dat. The ML fit, and for the initial estimates
# with nox times 0.1, 1, 3 and 100 ("tslsC"): the loadings by the two-stage least-squares
# formula (instruments: the other two indicators), then PH and the TD diagonal by least
# squares on the packed lower triangle of S - LX PH LX' - TD, element (a, b) weighted by
# 1 / (sd_a sd_b), then the standardized loadings LX sqrt(PH) / sd.
library(MASS)
bos <- Boston[, c("nox", "indus", "age", "dis")]
write.table(bos, "boston.dat", row.names = FALSE, col.names = FALSE)
bos <- read.table("boston.dat", col.names = c("nox", "indus", "age", "dis"))
f <- cfa('F =~ nox + indus + age + dis', data = bos, likelihood = "wishart")
pe <- parameterEstimates(f)
free <- which(pe$op == "=~" & pe$se > 0)
emit("boston", f, c(free, which(pe$lhs == "F" & pe$rhs == "F"),
                    which(pe$op == "~~" & pe$lhs == pe$rhs & pe$lhs != "F")))
tsls <- function(S) {
  lam <- c(1, sapply(2:4, function(i) {
    z <- setdiff(2:4, i)
    a <- S[1, z, drop = FALSE] %*% solve(S[z, z])
    as.numeric((a %*% S[z, i]) / (a %*% S[z, 1]))
  }))
  low <- lower.tri(S, diag = TRUE)
  design <- cbind(outer(lam, lam)[low], sapply(1:4, function(i) (row(S) == i & col(S) == i)[low]))
  w <- outer(1 / sqrt(diag(S)), 1 / sqrt(diag(S)))[low]
  ls <- qr.coef(qr(design * w), S[low] * w)
  list(lam = lam, phi = ls[1], td = ls[2:5], std = lam * sqrt(ls[1]) / sqrt(diag(S)))
}
for (scale in c(0.1, 1, 3, 100)) {
  x <- bos
  x$nox <- x$nox * scale
  t <- tsls(cov(x))
  case <- sprintf("tsls%g", scale)
  for (v in c(t$lam, t$phi, t$td)) out <- c(out, sprintf("%s %.10g 0", case, v))
  for (v in t$std) out <- c(out, sprintf("%sstd %.10f 0", case, v))
}
writeLines(out, "expected.txt")
