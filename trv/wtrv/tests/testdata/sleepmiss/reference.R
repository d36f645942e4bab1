# lme4's REML fit of the sleep study with the three reactions coded -99 in l1.dat left out
# (the cases deleted when the model is run): the two gammas of the test.
suppressMessages(library(lme4))
d <- read.fwf("l1.dat", widths = c(4, 10, 4), col.names = c("subject", "reaction", "days"))
d <- d[d$reaction != -99, ]
m <- lmer(reaction ~ days + (days | subject), data = d, REML = TRUE)
cat(sprintf("%.5f %.5f\n", fixef(m)[1], fixef(m)[2]))
# printed: 251.59076 10.33450
