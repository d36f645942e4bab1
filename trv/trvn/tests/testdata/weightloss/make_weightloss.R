# Weight loss of 34 people over three months (carData::WeightLoss): the
# level-1 and level-2 files of the MDM template (weight lost, month and the
# month indicators; the diet and diet-with-exercise dummies) and lme4's
# maximum-likelihood fit of wl ~ group * month + (month | person), whose
# maximum lies on the boundary (the correlation of intercept and slope is
# -1).  Writes expected.txt.  Run: Rscript make_weightloss.R
suppressMessages({library(carData); library(lme4)})
w <- WeightLoss
w$id <- sprintf("P%02d", seq_len(nrow(w)))
d <- data.frame(id = rep(w$id, each = 3), month = rep(1:3, nrow(w)),
                wl = as.vector(t(as.matrix(w[, c("wl1", "wl2", "wl3")]))), group = rep(w$group, each = 3))
ind <- sapply(1:3, function(t) as.integer(d$month == t))
writeLines(sprintf("%s %3d %1d %1d %1d %1d", d$id, d$wl, d$month, ind[, 1], ind[, 2], ind[, 3]), "l1.dat")
writeLines(sprintf("%s %1d %1d", w$id, as.integer(w$group == "Diet"), as.integer(w$group == "DietEx")), "l2.dat")
f <- lmer(wl ~ group * month + (month | id), d, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12)))
out <- c("# name value (make_weightloss.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
put("boundary_deviance", -2 * as.numeric(logLik(f)))
put("boundary_sigma2", sigma(f)^2)
v <- VarCorr(f)$id
put("boundary_correlation", attr(v, "correlation")[2, 1])
writeLines(out, "expected.txt")
