# Dental growth of 27 children (nlme::Orthodont): writes the level-1 and
# level-2 files of the MDM template and the expected values of the
# random-intercept model distance ~ age with a homogeneous level-1 variance
# and with one level-1 variance per sex (varIdent), both by full maximum
# likelihood.  Run: Rscript make_fixture.R
suppressMessages(library(nlme))
d <- as.data.frame(Orthodont)
d$id <- as.integer(factor(as.character(d$Subject), levels = unique(as.character(d$Subject))))
d$male <- as.integer(d$Sex == "Male")
d <- d[order(d$id, d$age), ]
writeLines(sprintf("%4d%8.2f%6.1f%3d", d$id, d$distance, d$age, d$male), "l1.dat")
writeLines(sprintf("%4d%4.1f", sort(unique(d$id)), 1.0), "l2.dat")

out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
hom <- lme(distance ~ age, random = ~1 | id, data = d, method = "ML")
het <- lme(distance ~ age, random = ~1 | id, data = d, method = "ML",
           weights = varIdent(form = ~1 | male))
# sigma^2 of the girls (male = 0) and the log ratio of the boys' variance to it.
ratio <- coef(het$modelStruct$varStruct, unconstrained = FALSE, allCoef = TRUE)
s_girls <- het$sigma * ratio[["0"]]
s_boys <- het$sigma * ratio[["1"]]
put("alpha0", log(s_girls^2))
put("alpha1", log(s_boys^2) - log(s_girls^2))
put("hom_deviance", -2 * as.numeric(logLik(hom)))
put("het_deviance", -2 * as.numeric(logLik(het)))
put("chi_square", -2 * as.numeric(logLik(hom)) + 2 * as.numeric(logLik(het)))
fe <- fixef(het)
put("het_gamma0", fe[1]); put("het_gamma1", fe[2])
put("het_tau", as.numeric(VarCorr(het)[1, 1]))
put("cases", nrow(d))
writeLines(out, "expected.txt")
