# Exercise of 231 girls at several ages (carData::Blackmore): the level-1 and
# level-2 files of the MDM template (log2 of the weekly hours of exercise
# plus 5 minutes, the age less 8, the patient indicator copied to level 1;
# the patient indicator), and nlme's ML fit of
# lex ~ a8 * pat + (a8 | id) with one level-1 variance per group (varIdent):
# alpha1 is the log ratio of the patients' variance to the controls'.
# Writes expected.txt.
# Run: Rscript make_fixture.R
suppressMessages({library(nlme); library(carData)})
d <- Blackmore
d$id <- as.integer(d$subject)
d$pat <- as.integer(d$group == "patient")
d$lex <- log2(d$exercise + 5 / 60)
d$a8 <- d$age - 8
d <- d[order(d$id, d$age), ]
# The model is fitted to the values as written.
d$lex <- round(d$lex, 6)
d$a8 <- round(d$a8, 2)
writeLines(sprintf("%4d%11.6f%7.2f%2d", d$id, d$lex, d$a8, d$pat), "l1.dat")
u <- unique(d[, c("id", "pat")])
writeLines(sprintf("%4d%2d", u$id, u$pat), "l2.dat")
f <- lme(lex ~ a8 * pat, random = ~ a8 | id, data = d, method = "ML",
         weights = varIdent(form = ~ 1 | pat),
         control = lmeControl(msMaxIter = 500, tolerance = 1e-12, msTol = 1e-14))
ratio <- coef(f$modelStruct$varStruct, unconstrained = FALSE, allCoef = TRUE)
out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
put("alpha0", log((f$sigma * ratio[["0"]])^2))
put("alpha1", log((f$sigma * ratio[["1"]])^2) - log((f$sigma * ratio[["0"]])^2))
put("deviance", -2 * as.numeric(logLik(f)))
put("tau00", getVarCov(f)[1, 1])
put("gamma00", fixef(f)[1])
writeLines(out, "expected.txt")
