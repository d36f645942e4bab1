# References of observed_models_cli_test.cpp: regressions of observed variables fitted by
# full-information ML (lavaan, missing = "ml", fixed.x = FALSE, information = "expected": the
# x-variables have missing values, their covariances and means are estimated with the model),
# and the standard errors of intercepts, slopes and means of complete data (lm, t.test), by
# the rule of the guide: lavaan's (fixed.x = TRUE) times sqrt(N / (N - 1 - k)), k the
# x-variables that predict a y-variable.
# Data: lung40.dat, the first 40 patients of survival::lung (ph.karno, age) with two scores
# removed; lung.dat, all 228 (ph.karno, pat.karno, age, wt.loss, meal.cal; seven patterns of
# missing values); air.dat, datasets::airquality (Ozone, Solar.R, Wind, Temp); hills.dat,
# MASS::hills (dist, climb, time); swiss.dat, swiss1.dat, swiss2.dat, datasets::swiss (all 47
# provinces, the first 24, the last 23). Missing values are written as -999.
# Run: Rscript make_expected.R > expected.txt (also writes lung.dat and air.dat)
suppressMessages({library(survival); library(lavaan)})
options(warn = -1)  # (lavaan notes the variances of meal.cal and climb, a thousand times the others)
options(digits = 12)
out <- function(key, v) cat(key, paste(sprintf("%.10g", v), collapse = " "), "\n")
put <- function(d, file) {
  d[is.na(d)] <- -999
  write.table(d, file, row.names = FALSE, col.names = FALSE, quote = FALSE)
}
get <- function(file, names) {
  d <- read.table(file, col.names = names)
  d[d == -999] <- NA
  d
}
put(lung[, c("ph.karno", "pat.karno", "age", "wt.loss", "meal.cal")], "lung.dat")
put(airquality[, c("Ozone", "Solar.R", "Wind", "Temp")], "air.dat")

# full-information ML: estimates and standard errors of the parameters named, -2 ln L, chi-square
fiml <- function(key, model, d, show) {
  f <- sem(model, d, missing = "ml", fixed.x = FALSE, information = "expected")
  pe <- parameterEstimates(f)
  out(paste0(key, "_m2ll"), -2 * fitMeasures(f, "logl"))
  out(paste0(key, "_chisq"), fitMeasures(f, "chisq"))
  out(paste0(key, "_df"), fitMeasures(f, "df"))
  for (s in names(show)) {
    p <- show[[s]]
    r <- pe[pe$lhs == p[1] & pe$op == p[2] & pe$rhs == p[3], ]
    out(paste0(key, "_", s), r$est)
    out(paste0(key, "_", s, "_se"), r$se)
  }
}
lung40 <- get("lung40.dat", c("phkarno", "age"))
fiml("f1", "phkarno ~ age", lung40,
     list(ga = c("phkarno", "~", "age"), psi = c("phkarno", "~~", "phkarno"),
          al = c("phkarno", "~1", ""), ph = c("age", "~~", "age")))
lung <- get("lung.dat", c("phkarno", "patkarno", "age", "wtloss", "mealcal"))
fiml("f3", "phkarno ~ age + wtloss + mealcal\n patkarno ~ age + wtloss\n phkarno ~~ patkarno", lung,
     list(ga11 = c("phkarno", "~", "age"), ga13 = c("phkarno", "~", "mealcal"),
          ga22 = c("patkarno", "~", "wtloss"),
          ps21 = c("phkarno", "~~", "patkarno"), al2 = c("patkarno", "~1", "")))
fiml("f4", "phkarno ~ age + wtloss\n age ~~ 0 * wtloss", lung,
     list(ga2 = c("phkarno", "~", "wtloss"), al = c("phkarno", "~1", ""),
          ph11 = c("age", "~~", "age")))
air <- get("air.dat", c("ozone", "solar", "wind", "temp"))
fiml("f5", "ozone ~ solar + wind + temp", air,
     list(ga1 = c("ozone", "~", "solar"), ga3 = c("ozone", "~", "temp"), al = c("ozone", "~1", ""),
          psi = c("ozone", "~~", "ozone")))

# complete data: lm's intercepts and slopes with their standard errors, t.test's mean
reg <- function(key, formula, d) {
  s <- coef(summary(lm(formula, d)))
  out(paste0(key, "_b"), s[, 1])
  out(paste0(key, "_se"), s[, 2])
}
hills <- read.table("hills.dat", col.names = c("dist", "climb", "time"))
reg("hills", time ~ dist + climb, hills)
reg("hills_dist", time ~ dist, hills)  # climb in the model, its effect fixed at 0
out("hills_mean", mean(hills$time))
out("hills_mean_se", unname(t.test(hills$time)$stderr))
swiss <- read.table("swiss.dat", col.names = c("fert", "agri", "exam", "educ", "cath", "infant"))
reg("swiss", fert ~ agri + educ + cath, swiss)
out("swiss_mean", mean(swiss$fert))
out("swiss_mean_se", unname(t.test(swiss$fert)$stderr))
for (g in 1:2) {
  s <- read.table(sprintf("swiss%d.dat", g), col.names = names(swiss))
  reg(sprintf("swiss%d", g), fert ~ agri + educ, s)
}
# hills with the covariance of dist and climb fixed at 0 by the user: the chi-square of
# covariances of divisor N - 1 (lavaan's Wishart likelihood)
f <- sem("time ~ dist + climb\n dist ~~ 0 * climb", hills, fixed.x = FALSE, likelihood = "wishart")
out("hills_ph0_chisq", fitMeasures(f, "chisq"))
