# References of the two-level rows for cases out of cluster order and for a response in other units.
suppressMessages({library(lme4); library(lavaan)})
s <- read.table("sleepstudy_shuffled.txt", col.names = c("Subject", "Days", "Reaction"))
m <- lmer(Reaction ~ Days + (1 | Subject), data = s, REML = FALSE)
cat("shuffled: clusters", nlevels(factor(s$Subject)), "deviance", format(-2 * as.numeric(logLik(m)), digits = 10), "\n")
print(summary(m)$coefficients, digits = 8)
t <- read.table("demo_twolevel.txt", col.names = c("cluster", "y1", "y2", "y3", "y4", "w1"))
covs <- "y1 ~~ y2 + y3 + y4; y2 ~~ y3 + y4; y3 ~~ y4"
sat <- paste("level: 1", covs, "level: 2", covs, sep = "\n")
one <- 'level: 1
  fw =~ y1 + y2 + y3 + y4
  level: 2
  fb =~ y1 + y2 + y3 + y4'
# lavaan does not fit the data in other units (its optimizer stops); the exact values follow from
# the original fit: -2 ln L gains 2 N ln k for y1 times k (N = 2500 cases), the chi-square is unchanged
f <- sem(sat, data = t, cluster = "cluster")
g <- sem(one, data = t, cluster = "cluster")
for (k in c(1000, 0.001))
  cat("y1 times", k, "saturated -2lnL", sprintf("%.4f", -2 * as.numeric(logLik(f)) + 2 * nrow(t) * log(k)),
      "chisq", sprintf("%.4f", fitMeasures(g, "chisq")), "df", fitMeasures(g, "df"), "\n")
