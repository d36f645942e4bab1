# Cognitive scores of 103 children at ages 1, 1.5 and 2 (mlmRev::Early):
# the level-1 and level-2 files of the MDM template (the child's score and
# age; the treatment indicator), and lme4's REML fit of
# cog ~ age * trt + (age | id), whose maximum lies on the boundary (the
# correlation of intercept and slope is -1).  Writes expected.txt.
# Run: Rscript make_fixture.R
suppressMessages({library(mlmRev); library(lme4)})
d <- Early
d$child <- as.integer(as.character(d$id))
d <- d[order(d$child, d$age), ]
writeLines(sprintf("%4d%5d%5.1f", d$child, d$cog, d$age), "l1.dat")
u <- unique(d[, c("child", "trt")])
writeLines(sprintf("%4d%2d", u$child, as.integer(u$trt == "Y")), "l2.dat")
f <- lmer(cog ~ age * trt + (age | id), d, REML = TRUE)
out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
put("reml_deviance", REMLcrit(f))
put("reml_correlation", attr(VarCorr(f)$id, "correlation")[2, 1])
writeLines(out, "expected.txt")
