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
# Rscript reference.R writes soybean.dat (year, plot, one, time, variety, lweight).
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
print(VarCorr(none), comp = "Variance")  # year 0.083456, residual 0.330579
print(fixef(none))                        # -2.83057594 0.07911684 0.33514616
write.table(data.frame(d$year, d$plot, 1, d$Time, d$variety, sprintf("%.10f", d$lweight)),
            "soybean.dat", row.names = FALSE, col.names = FALSE, quote = FALSE)
