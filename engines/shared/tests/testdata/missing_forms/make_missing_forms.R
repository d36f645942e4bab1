# Missing values as statistics packages declare them, in the files users bring: 16 cases of
# a group number and four numbers in four groups of four.
#   x1: the declared missing values -9 and -8 (SPSS), .a (Stata)
#   x2: the declared missing range 90 to 99 (89.5 and 100 are values), .b
#   x3: the declared range LO THRU -1 and the value 999 (-0.5 is a value), .z
#   x4: system-missing, "."
# forms.sav (bytecode-compressed), forms_plain.sav (uncompressed), forms_zlib.sav (ZLIB),
# forms.dta (Stata 8, format 113), forms14.dta (Stata 14, format 118), the level-2 files of
# the groups (forms_l2.*), strings.sav (a short string with a declared missing value), and
# plain.dat: the same data as text, -999 for each missing value.
# expected.txt: R's numbers of the data with the missing values left out (haven reads the
# declared values as missing), the complete cases' means and covariances, and the
# maximum-likelihood means and covariances of all cases (lavaan, missing = "ml").
# Run with Rscript in this folder.
library(haven)
library(lavaan)

grp <- rep(1:4, each = 4)
x1 <- c(1.5, -9, 3.25, 4, 5.5, 6, -8, 8.75, 9, 10.5, 11, 12.25, 13, 14.5, 15, 16.75)
x2 <- c(50, 61, 95, 70.5, 89.5, 62, 71, 58.25, 100, 66, 73.5, 99, 80, 57, 64.5, 77)
x3 <- c(5.5, 7, 6.25, 9, 8, -5, 11.5, 10, 12, -0.5, 13.25, 14, 15.5, 16, 999, 18.75)
x4 <- c(2.5, 3.75, 4.5, 5, 6.25, 7, 8.5, 9, 10.25, 11, NA, 12.5, 13.75, NA, 15, 16.5)

sav <- data.frame(
  grp = grp,
  x1 = labelled_spss(x1, na_values = c(-9, -8)),
  x2 = labelled_spss(x2, na_range = c(90, 99)),
  x3 = labelled_spss(x3, na_values = 999, na_range = c(-Inf, -1)),
  x4 = x4)
write_sav(sav, "forms.sav", compress = "byte")
write_sav(sav, "forms_plain.sav", compress = "none")
write_sav(sav, "forms_zlib.sav", compress = "zsav")

# the values R reads: each declared missing value is NA
d <- zap_missing(sav)
d[] <- lapply(d, as.numeric)
stopifnot(identical(which(is.na(d$x1)), c(2L, 7L)), identical(which(is.na(d$x2)), c(3L, 12L)),
          identical(which(is.na(d$x3)), c(6L, 15L)), identical(which(is.na(d$x4)), c(11L, 14L)))

dta <- data.frame(grp = grp, x1 = d$x1, x2 = d$x2, x3 = d$x3, x4 = d$x4)
dta$x1[is.na(dta$x1)] <- tagged_na("a")
dta$x2[is.na(dta$x2)] <- tagged_na("b")
dta$x3[is.na(dta$x3)] <- tagged_na("z")
write_dta(dta, "forms.dta", version = 8)
write_dta(dta, "forms14.dta", version = 14)

l2 <- data.frame(grp = 1:4, size = c(0.5, 1.25, 2, 3.5))
write_sav(l2, "forms_l2.sav")
write_dta(l2, "forms_l2.dta", version = 8)
write_dta(l2, "forms_l2_14.dta", version = 14)

strings <- data.frame(code = labelled_spss(c("a", "NA", "b", "NA"), na_values = "NA"),
                      v = c(1, 2, 3, 4))
write_sav(strings, "strings.sav")

out <- d
out[is.na(out)] <- -999
writeLines(apply(out, 1, function(r) paste(format(r, trim = TRUE, digits = 17), collapse = " ")), "plain.dat")

con <- file("expected.txt", "w")
num <- function(name, v) writeLines(paste(name, paste(sprintf("%.17g", v), collapse = " ")), con)
writeLines("# R (haven, lavaan): the declared missing values as NA", con)
cc <- d[complete.cases(d), ]
num("cases", nrow(d))
num("complete_cases", nrow(cc))
num("observed", colSums(!is.na(d)))
num("complete_means", colMeans(cc))
lower <- function(S) unlist(lapply(seq_len(ncol(S)), function(i) S[i, seq_len(i)]))
num("complete_covariances", lower(cov(cc)))
num("available_means", colMeans(d, na.rm = TRUE))
# the value 100 of x2 recoded to missing as well (galvir27's "MI 100 ALL")
r <- d
r$x2[r$x2 == 100] <- NA
num("recoded_complete_cases", sum(complete.cases(r)))
num("recoded_complete_means", colMeans(r[complete.cases(r), ]))
# maximum likelihood of all 16 cases, the saturated model: EM to the last digit (checked
# against lavaan); the means, the covariances (divisor N) and -2 ln L
em <- function(X) {
  mu <- colMeans(X, na.rm = TRUE)
  sigma <- diag(apply(X, 2, var, na.rm = TRUE))
  for (iter in 1:100000) {
    sums <- numeric(ncol(X))
    cross <- matrix(0, ncol(X), ncol(X))
    for (r in seq_len(nrow(X))) {
      o <- !is.na(X[r, ])
      x <- X[r, ]
      extra <- matrix(0, ncol(X), ncol(X))
      if (any(!o)) {
        b <- sigma[!o, o, drop = FALSE] %*% solve(sigma[o, o, drop = FALSE])
        x[!o] <- mu[!o] + b %*% (X[r, o] - mu[o])
        extra[!o, !o] <- sigma[!o, !o, drop = FALSE] - b %*% sigma[o, !o, drop = FALSE]
      }
      sums <- sums + x
      cross <- cross + x %o% x + extra
    }
    mu_new <- sums / nrow(X)
    sigma_new <- cross / nrow(X) - mu_new %o% mu_new
    change <- max(abs(mu_new - mu), abs(sigma_new - sigma))
    mu <- mu_new
    sigma <- sigma_new
    if (change < 1e-14 * max(abs(sigma))) break
  }
  m2 <- 0
  for (r in seq_len(nrow(X))) {
    o <- !is.na(X[r, ])
    S <- sigma[o, o, drop = FALSE]
    e <- X[r, o] - mu[o]
    m2 <- m2 + sum(o) * log(2 * pi) + as.numeric(determinant(S)$modulus) + sum(e * solve(S, e))
  }
  list(mu = mu, sigma = sigma, minus2lnl = m2)
}
X <- as.matrix(d)
all5 <- em(X)
fit <- lavaan(paste(c(combn(colnames(X), 2, function(p) paste(p[1], "~~", p[2])),
                      paste(colnames(X), "~~", colnames(X)), paste(colnames(X), "~ 1")), collapse = "\n"),
              data = d, missing = "ml", meanstructure = TRUE)
stopifnot(abs(all5$minus2lnl + 2 * as.numeric(logLik(fit))) < 1e-6,
          max(abs(lavInspect(fit, "est")$nu[, 1] - all5$mu)) < 1e-5)
num("ml_means", all5$mu)
num("ml_covariances", lower(all5$sigma))
num("ml_minus2lnl", all5$minus2lnl)
# the regression of x4 on x1, x2 and x3 by full-information ML (just identified: the saturated
# model of the four), as lavaan's sem(missing = "ml", fixed.x = FALSE) fits it
four <- em(X[, c("x4", "x1", "x2", "x3")])
s <- four$sigma
gamma <- solve(s[2:4, 2:4], s[2:4, 1])
num("reg_gamma", gamma)
num("reg_psi", s[1, 1] - sum(s[1, 2:4] * gamma))
num("reg_minus2lnl", four$minus2lnl)
reg <- sem("x4 ~ x1 + x2 + x3", data = d, missing = "ml", fixed.x = FALSE)
stopifnot(abs(four$minus2lnl + 2 * as.numeric(logLik(reg))) < 1e-6, max(abs(coef(reg)[1:3] - gamma)) < 1e-5)
close(con)
