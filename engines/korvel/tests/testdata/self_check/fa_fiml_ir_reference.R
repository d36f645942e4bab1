# References of three bases of the self-check table, to twelve digits (fa_fiml_ir_expected.txt):
# - fa.ks8: the FA line's three factors of hs1939.dat, factanal's fit (criteria "objective" F,
#   printed as (N - 1) F) and its uniquenesses;
# - hs6.ks8: the full-information fit of hs6.dat (printed at ND=9), lavaan's (missing = "ml"),
#   polished by Newton steps with its own gradient and Hessian until the gradient vanishes;
# - ir.ks8: the two-factor model of psych::Harman.political with IR TD(2,2) > 0.05, whose minimum
#   lies on the bound: the fit with TD(2,2) fixed at 0.05 (the chi-square rises from the bound
#   into the interval), polished as above; the matrix hp.cm, and hp_units.cm with Lewis times 1000.
suppressMessages({library(lavaan); library(psych)})
out <- character()
put <- function(name, value) out <<- c(out, sprintf("%s %.12g", name, value))
polish <- function(fit, one) {
  x <- coef(fit); pt <- parTable(fit)
  for (it in 1:8) {
    pt$est[pt$free > 0] <- x
    fit <- one(pt)
    g <- lavTech(fit, "gradient")
    if (max(abs(g)) < 1e-13) break
    x <- x - solve(lavTech(fit, "hessian"), g)
  }
  cat("largest gradient", max(abs(g)), "\n")
  fit
}
# FA
d <- read.table("hs1939.dat", col.names = paste0("X", 1:9))
n <- nrow(d)
fa <- factanal(d, 3, control = list(opt = list(factr = 1)))
put("fa_chisq", (n - 1) * fa$criteria[["objective"]])
for (v in c("X1", "X5", "X9")) put(paste0("fa_u_", v), fa$uniquenesses[[v]])
# FIML
h <- read.table("hs6.dat", col.names = paste0("X", 1:6))
h[h == -9] <- NA
m6 <- "V =~ X1 + X2 + X3\nT =~ X4 + X5 + X6"
one <- function(pt) cfa(pt, data = h, missing = "ml", optim.method = "none")
f6 <- polish(cfa(m6, data = h, missing = "ml"), one)
# the unrestricted model (means, variances and covariances free), polished as the model is
# (lavaan's own unrestricted value stops its EM short of the maximum in the ninth digit)
v6 <- paste0("X", 1:6)
sat <- paste(c(combn(v6, 2, function(p) paste(p[1], "~~", p[2])), paste(v6, "~~", v6), paste(v6, "~ 1")),
             collapse = "\n")
oneSat <- function(pt) lavaan(pt, data = h, missing = "ml", optim.method = "none")
fs <- polish(lavaan(sat, data = h, missing = "ml"), oneSat)
put("fiml9_chisq", -2 * as.numeric(logLik(f6)) + 2 * as.numeric(logLik(fs)))
pe <- parameterEstimates(f6)
for (v in c("X2", "X3", "X5")) put(paste0("fiml9_lx_", v), pe$est[pe$op == "=~" & pe$rhs == v])
# IR
R <- Harman.political
v <- c("Lewis","Roosevlt","Party","Rental","Homeown","Unemploy","Mobility","Educ")
colnames(R) <- rownames(R) <- v
tri <- function(m, file) writeLines(sapply(1:8, function(i) paste(sprintf("%.17g", m[i, 1:i]), collapse = " ")), file)
tri(R, "hp.cm")
s <- c(1000, 1, 1, 1, 1, 1, 1, 1)
tri(R * outer(s, s), "hp_units.cm")
model <- function(t2) paste0('V =~ Lewis + Roosevlt + Party
S =~ Rental + Homeown + Unemploy + Mobility + Educ
Roosevlt ~~ ', t2, '*Roosevlt')
ir <- function(t2) {
  one <- function(pt) cfa(pt, sample.cov = R, sample.nobs = 147, std.lv = TRUE, likelihood = "wishart",
                          optim.method = "none")
  polish(cfa(model(t2), sample.cov = R, sample.nobs = 147, std.lv = TRUE, likelihood = "wishart"), one)
}
f <- ir(0.05)
x <- fitMeasures(f, "chisq")
cat("rise from the bound into the interval", fitMeasures(ir(0.0501), "chisq") - x, "\n")
put("ir_chisq", x)
pe <- parameterEstimates(f)
k <- pe$op == "~~" & pe$lhs == "Lewis" & pe$rhs == "Lewis"
put("ir_td_lewis", pe$est[k])
put("ir_t_lewis", pe$est[k] / pe$se[k])
writeLines(out, "fa_fiml_ir_expected.txt")
