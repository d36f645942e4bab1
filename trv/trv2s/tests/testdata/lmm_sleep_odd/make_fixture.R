# The sleep study (lme4::sleepstudy) without its last record: 179 cases, an
# odd count under ML (N) and under REML (N - 2).  Writes the level-1 and
# level-2 files of the MDM template and -2 log L of the random intercept and
# slope model by ML and by REML (lme4's logLik, the whole constant of the
# normal likelihood).  Run: Rscript make_fixture.R
suppressMessages(library(lme4))
d <- sleepstudy[-nrow(sleepstudy), ]
writeLines(sprintf("%-4s%10.4f%4d", as.character(d$Subject), d$Reaction, d$Days), "l1.dat")
writeLines(sprintf("%-4s%6.1f", levels(d$Subject), 1.0), "l2.dat")
out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
ml <- lmer(Reaction ~ Days + (Days | Subject), data = d, REML = FALSE)
reml <- lmer(Reaction ~ Days + (Days | Subject), data = d, REML = TRUE)
put("ml_deviance", -2 * as.numeric(logLik(ml)))
put("reml_deviance", -2 * as.numeric(logLik(reml)))
put("cases", nrow(d))
writeLines(out, "expected.txt")
