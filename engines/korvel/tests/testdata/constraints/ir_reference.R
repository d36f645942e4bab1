# References of the IR lines of ir_bounds.ks8 (the two-factor model of psych::Harman.political,
# N = 147, ML): where a bound is active, the minimum of the model with the parameter fixed on it
# (lavaan, polished), which is the boundary minimum when the free fit crosses the bound and the
# chi-square rises from the bound into the interval (printed as a check). Also writes hp_units.cm, the
# covariance matrix with Roosevelt times 1000 and Educ times 0.001. Output: ir_expected.txt.
suppressMessages(library(lavaan)); suppressMessages(library(psych))
R <- Harman.political
v <- c("Lewis","Roosevlt","Party","Rental","Homeown","Unemploy","Mobility","Educ")
colnames(R) <- rownames(R) <- v
s <- c(1, 1000, 1, 1, 1, 1, 1, 0.001)
C <- R * outer(s, s)
writeLines(sapply(1:8, function(i) paste(sprintf("%.17g", C[i, 1:i]), collapse = " ")), "hp_units.cm")
std <- function(fix) {
  lab <- function(l) if (!is.null(fix[[l]])) paste0(fix[[l]], "*") else paste0(l, "*")
  paste0('V =~ ', lab("l1"), 'Lewis + ', lab("l2"), 'Roosevlt + ', lab("l3"), 'Party
S =~ ', lab("l4"), 'Rental + ', lab("l5"), 'Homeown + ', lab("l6"), 'Unemploy + ', lab("l7"), 'Mobility + ', lab("l8"), 'Educ
V ~~ S
Lewis ~~ ', lab("t1"), 'Lewis; Roosevlt ~~ ', lab("t2"), 'Roosevlt; Party ~~ ', lab("t3"), 'Party; Rental ~~ ', lab("t4"), 'Rental
Homeown ~~ ', lab("t5"), 'Homeown; Unemploy ~~ ', lab("t6"), 'Unemploy; Mobility ~~ ', lab("t7"), 'Mobility; Educ ~~ ', lab("t8"), 'Educ')
}
# the etas of the marker-loading model: psi11 on V, te2 on Roosevelt
marker <- function(fix) paste0('V =~ 1*Lewis + Roosevlt + Party
S =~ 1*Rental + Homeown + Unemploy + Mobility + Educ
V ~~ ', fix$psi11, '*V; S ~~ S; V ~~ S
Roosevlt ~~ ', fix$te2, '*Roosevlt')
# lavaan's fit polished by Newton steps with its own gradient and Hessian until the gradient
# vanishes (its default stop leaves the estimates some 1e-7 from the minimum)
fit <- function(model, fix) {
  one <- function(m, ...) cfa(m, sample.cov = R, sample.nobs = 147, std.lv = identical(model, std),
                              likelihood = "wishart", ...)
  f <- one(model(fix))
  x <- coef(f); pt <- parTable(f)
  for (it in 1:8) {
    pt$est[pt$free > 0] <- x
    f <- one(pt, optim.method = "none")
    g <- lavTech(f, "gradient")
    if (max(abs(g)) < 1e-14) break
    x <- x - solve(lavTech(f, "hessian"), g)
  }
  f
}
out <- c("# written by ir_reference.R")
chi <- function(f) fitMeasures(f, "chisq")
case <- function(name, model, fix, inward) {
  f <- fit(model, fix)
  x <- chi(f)
  out <<- c(out, sprintf("%s_chisq %.10f", name, x))
  for (l in names(fix)) {
    g <- fix; g[[l]] <- fix[[l]] + inward[[l]] * 1e-4
    cat(name, l, "rise into the interval", sprintf("%.3g", chi(fit(model, g)) - x), "\n")
  }
  f
}
cat("free chisq", sprintf("%.8f", chi(fit(std, list()))), "\n")
a <- case("t2", std, list(t2 = 0.05), list(t2 = 1))
pe <- parameterEstimates(a)
for (l in c("t1", "t3", "l1")) {
  out <- c(out, sprintf("t2_%s %.10f", l, pe$est[pe$label == l]), sprintf("t2_%s_se %.10f", l, pe$se[pe$label == l]))
}
invisible(case("t5", std, list(t5 = 0.5), list(t5 = -1)))
invisible(case("l5", std, list(l5 = -0.2), list(l5 = 1)))
invisible(case("t2t8", std, list(t2 = 0.05, t8 = 0.08), list(t2 = 1, t8 = 1)))
invisible(case("three", std, list(t2 = 0.05, t5 = 0.5, l8 = 0.9), list(t2 = 1, t5 = -1, l8 = -1)))
invisible(case("marker", marker, list(psi11 = 0.6, te2 = 0.05), list(psi11 = -1, te2 = 1)))
writeLines(out, "ir_expected.txt")
