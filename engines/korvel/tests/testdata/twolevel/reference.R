# Reference values of the two-level fits in twolevel_test.cpp; writes the data files beside it.
suppressMessages({library(lme4); library(lavaan)})
d <- sleepstudy
d$Subject <- as.numeric(as.character(d$Subject))
write.table(d[, c("Subject", "Days", "Reaction")], "sleepstudy.txt", row.names = FALSE, col.names = FALSE)
m <- lmer(Reaction ~ Days + (1 | Subject), data = d, REML = FALSE)
print(summary(m)$coefficients, digits = 8)
cat("deviance", format(-2 * as.numeric(logLik(m)), digits = 10), "\n")
print(as.data.frame(VarCorr(m))[, c("grp", "vcov")], digits = 10)

t <- Demo.twolevel
write.table(t[, c("cluster", "y1", "y2", "y3", "y4", "w1")], "demo_twolevel.txt", row.names = FALSE, col.names = FALSE)
sat <- sem('level: 1
  y1 ~~ y2 + y3 + y4
  y2 ~~ y3 + y4
  y3 ~~ y4
  level: 2
  y1 ~~ y2 + y3 + y4
  y2 ~~ y3 + y4
  y3 ~~ y4', data = t, cluster = "cluster")
cat("saturated -2lnL", format(-2 * as.numeric(logLik(sat)), digits = 10), "\n")
fit <- sem('level: 1
  fw =~ y1 + y2 + y3 + y4
  level: 2
  fb =~ y1 + y2 + y3 + y4', data = t, cluster = "cluster")
print(fitMeasures(fit, c("chisq", "df")), digits = 8)
pe <- parameterEstimates(fit)
print(sprintf("%.6f", pe$est[pe$op == "=~"]))  # within y1..y4, between y1..y4
print(sprintf("%.6f", fitMeasures(fit, "chisq")))
i <- pe$op == "~1" & pe$level == 2 & pe$lhs != "fb"
print(sprintf("%.6f %.6f", pe$est[i], pe$se[i]))  # level-2 intercepts y1..y4 and their SEs
print(system.time(sem('level: 1
  fw =~ y1 + y2 + y3 + y4
  level: 2
  fb =~ y1 + y2 + y3 + y4', data = t, cluster = "cluster")))
