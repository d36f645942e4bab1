# Soybean (nlme): leaf weight of 48 plots over three years. The three-level model of the fixture:
# level 3 the year, level 2 the plot, level 1 the sampled plants of a plot at one time;
# response log(weight), fixed part intercept, Time and Variety (P = 1), a random intercept at
# level 3 and a random intercept and Time slope at level 2.
#
# lme4 (ML) puts the maximum on the boundary: the level-2 covariance matrix is 0 there, and the
# deviance is that of the model without level-2 random terms, 723.8694 (the first two lines
# below agree). IGLS left to itself ends outside the parameter space (level-2 variances
# -0.18953 and -0.00009), where the covariance matrix of the data is not positive definite.
#
# Rscript reference.R writes soybean.dat (year, plot, one, time, variety, lweight; the plots
# numbered 1 to 48 in the order of the years).
suppressMessages(library(lme4))
data(Soybean, package = "nlme")
d <- as.data.frame(Soybean)
d$year <- as.integer(d$Year)
d$plot <- match(as.character(d$Plot), unique(as.character(d$Plot[order(d$Year, as.character(d$Plot))])))
d <- d[order(d$year, d$plot, d$Time), ]
d$lweight <- log(d$weight)
d$variety <- as.integer(d$Variety == "P")
full <- lmer(lweight ~ Time + variety + (1 | year) + (Time | year:plot), data = d, REML = FALSE,
             control = lmerControl(optimizer = "bobyqa"))
none <- lmer(lweight ~ Time + variety + (1 | year), data = d, REML = FALSE)
cat(sprintf("deviance, level-2 intercept and slope:  %.4f\n", deviance(full)))
cat(sprintf("deviance, no level-2 random terms:       %.4f\n", deviance(none)))
print(VarCorr(full), comp = "Variance")
# on the boundary (the fixture holds the level-2 matrix at zero): deviance 723.869380357,
# fixed -2.83057593779 0.07911684164 0.33514615849, their standard errors 0.181316587145
# 0.001350919495 0.056662284994, variances year 0.0834561169 and residual 0.3305793393
print(deviance(none), digits = 12)
print(fixef(none), digits = 10)
print(sqrt(diag(as.matrix(vcov(none)))), digits = 10)
print(as.data.frame(VarCorr(none))$vcov, digits = 10)
write.table(data.frame(d$year, d$plot, 1, d$Time, d$variety, sprintf("%.10f", d$lweight)),
            "soybean.dat", row.names = FALSE, col.names = FALSE, quote = FALSE)
