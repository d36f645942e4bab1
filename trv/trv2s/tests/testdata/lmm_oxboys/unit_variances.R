# Per-boy model residual variance of the level-2 residual file (MDRSVAR) for
# lme4::lmer(height ~ age + (age | Subject)) by REML: the residuals
# height - gamma_1 age taken about their mean over the boy's n_j records,
# s_j = sum of squares / (n_j - 1), MDRSVAR_j = 0.5 log(s_j + 1 / (n_j - 2)).
# Run: Rscript unit_variances.R > expected_mdrs.txt
suppressMessages({library(nlme); library(lme4)})
d <- as.data.frame(Oxboys)
d$id <- as.integer(as.character(d$Subject))
d <- d[order(d$id, d$Occasion), ]
ctl <- lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5))
fit <- lmer(height ~ age + (age | id), data = d, REML = TRUE, control = ctl)
g <- fixef(fit)
cat("# name value (unit_variances.R)\n")
for (j in sort(unique(d$id))) {
  u <- d[d$id == j, ]
  e <- u$height - g[2] * u$age
  s <- sum((e - mean(e))^2) / (nrow(u) - 1)
  cat(sprintf("mdrs_%d %.12g\n", j, 0.5 * log(s + 1 / (nrow(u) - 2))))
}
