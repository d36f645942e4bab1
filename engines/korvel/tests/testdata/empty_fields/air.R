# air.csv: airquality, days 1-30, with a case of only missing values after day 10, written as
# write.table writes it with na = "": a missing value is an empty field ("14.3,56,,", ",,,").
# The reference: lavaan's saturated -2lnL of the full-information fit (the empty case left out).
d <- airquality[1:30, c("Wind", "Temp", "Solar.R", "Ozone")]
d <- rbind(d[1:10, ], data.frame(Wind = NA, Temp = NA, Solar.R = NA, Ozone = NA), d[11:30, ])
write.table(d, "air.csv", sep = ",", na = "", row.names = FALSE, col.names = FALSE)
library(lavaan)
f <- sem("Ozone ~ Wind + Temp + Solar.R", data = d, missing = "ml", fixed.x = FALSE)
cat("cases used", lavInspect(f, "nobs"), "\n")                                    # 30
cat("-2lnL saturated", sprintf("%.3f", -2 * fitMeasures(f, "unrestricted.logl")), "\n")  # 883.286
cat("percentage missing", 100 * sum(is.na(d[-11, ])) / length(as.matrix(d[-11, ])), "\n")  # 7.5
