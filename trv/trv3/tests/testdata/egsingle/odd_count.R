# The level-1 file eg1.dat without its last record (7229 cases, an odd
# count): -2 log L of math ~ year with random intercepts over children and
# schools by full maximum likelihood (lme4's logLik, the whole constant of the
# normal likelihood).  Run: Rscript odd_count.R
suppressMessages(library(lme4))
d <- read.fwf("eg1.dat", widths = c(4, 1, 9, 1, 4, 1, 6), colClasses = "character")[, c(1, 3, 5, 7)]
names(d) <- c("school", "child", "year", "math")
d$year <- as.numeric(d$year); d$math <- as.numeric(d$math)
d <- d[-nrow(d), ]
f <- lmer(math ~ year + (1 | school) + (1 | school:child), data = d, REML = FALSE)
cat(sprintf("odd_cases %d\nodd_deviance %.6f\n", nrow(d), deviance(f)))
