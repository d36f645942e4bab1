# Standard errors of the ships model (make_glm.R) without a design variable: the model-based ones
# of glm, which DesignFit reports, beside the design-based ones svyglm gives for ids = ~1.
# Rscript srs_reference.R  ->  model-based SE 0.098401878 0.150238642 0.112181408
#                              design-based SE 0.13165746 0.14386857 0.13455985
suppressMessages({library(MASS); library(survey)})
s <- subset(MASS::ships, service > 0)
s$year <- factor(s$year); s$period <- factor(s$period)
pm <- glm(incidents ~ type + year + period, offset = log(service), family = poisson, data = s,
          contrasts = list(type = "contr.sum", year = "contr.sum", period = "contr.sum"))
cat("model-based SE", format(sqrt(diag(vcov(pm)))[1:3], digits = 8), "\n")
d <- svydesign(ids = ~1, data = s)
sv <- svyglm(incidents ~ type + year + period, offset = log(service), family = poisson, design = d,
          contrasts = list(type = "contr.sum", year = "contr.sum", period = "contr.sum"))
cat("design-based SE", format(sqrt(diag(vcov(sv)))[1:3], digits = 8), "\n")
