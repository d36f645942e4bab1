# Housing satisfaction (MASS::housing) expanded by Freq: writes the level-1
# and level-2 files of the MDM template (units: the 12 influence-by-type
# cells) and the expected values of the multinomial logit (reference
# category High) and the proportional-odds fit of Sat on a high-contact
# dummy.  Run: Rscript make_fixture.R
suppressMessages({library(MASS); library(nnet)})
h <- housing[rep(seq_len(nrow(housing)), housing$Freq), ]
h$sat <- as.integer(h$Sat)              # 1 Low, 2 Medium, 3 High
h$cont <- as.integer(h$Cont == "High")
h$unit <- as.integer(interaction(h$Infl, h$Type))
h <- h[order(h$unit, seq_len(nrow(h))), ]
writeLines(sprintf("%4d%2d%2d", h$unit, h$sat, h$cont), "l1.dat")
writeLines(sprintf("%4d%4.1f", sort(unique(h$unit)), 1.0), "l2.dat")
out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
mn <- multinom(relevel(factor(h$sat), ref = "3") ~ cont, data = h, trace = FALSE, reltol = 1e-14)
co <- coef(mn); se <- summary(mn)$standard.errors
for (k in 1:2) {
  put(sprintf("mn_b0_cat%d", k), co[k, 1]); put(sprintf("mn_b1_cat%d", k), co[k, 2])
  put(sprintf("mn_se0_cat%d", k), se[k, 1]); put(sprintf("mn_se1_cat%d", k), se[k, 2])
}
po <- polr(factor(sat) ~ cont, data = h, Hess = TRUE)
put("polr_b0", po$zeta[1])
put("polr_d2", po$zeta[2] - po$zeta[1])
put("polr_slope", -po$coefficients[1])
put("cases", nrow(h))
writeLines(out, "expected.txt")
