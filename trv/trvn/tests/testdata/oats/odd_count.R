# The level-1 file l1.dat without its last record (71 cases, an odd count):
# -2 log L of yield ~ nitro with random intercepts over varieties within
# blocks and over blocks by full maximum likelihood (lme4's logLik, the whole
# constant of the normal likelihood).  Run: Rscript odd_count.R
suppressMessages(library(lme4))
d <- read.fwf("l1.dat", widths = c(2, 1, 2, 1, 3, 1, 3), colClasses = "character")[, c(1, 3, 5, 7)]
names(d) <- c("block", "variety", "yield", "nitro")
d$yield <- as.numeric(d$yield); d$nitro <- as.numeric(d$nitro)
d <- d[-nrow(d), ]
f <- lmer(yield ~ nitro + (1 | block) + (1 | block:variety), data = d, REML = FALSE)
cat(sprintf("odd_cases %d\nodd_deviance %.6f\n", nrow(d), deviance(f)))
