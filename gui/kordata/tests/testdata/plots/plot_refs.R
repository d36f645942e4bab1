# Reference values of the chart-data tests (plot_data_test.cpp); run: Rscript plot_refs.R
options(digits = 15)
i <- 1:100
x <- (i * 37) %% 101 + i / 8                    # the histogram's 100 values
cat("hist mean", format(mean(x), digits = 15), "sd", format(sd(x), digits = 15), "\n")
s <- 8 / 17
z <- -4 + (1:17) * s
zp <- c(-4, z[-17])
cat("curve x", format((z - s / 2) * sd(x) + mean(x), digits = 15), "\n")
cat("curve y", format(2 * 100 * (pnorm(z) - pnorm(zp)), digits = 15), "\n")
j <- 1:50
bx <- j
by <- (j * 13) %% 17 + sqrt(j)                    # the scatter plot's 50 pairs
cat("cor", format(cor(bx, by), digits = 17), "\n")
oz <- datasets::airquality$Ozone
write.table(data.frame(Ozone = ifelse(is.na(oz), -999999, oz)), "ozone.txt", row.names = FALSE, col.names = FALSE)
cat("ozone quartiles", format(quantile(oz, c(.25, .5, .75), na.rm = TRUE), digits = 15), "\n")
cat("ozone mean", format(mean(oz, na.rm = TRUE), digits = 15), "\n")
b <- boxplot.stats(oz[!is.na(oz)])
cat("ozone whiskers", b$stats[1], b$stats[5], "outliers", b$out, "\n")
