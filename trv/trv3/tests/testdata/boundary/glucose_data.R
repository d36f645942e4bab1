# Writes the fixed-format files of nlme's Glucose data (records with a concentration only):
# subjects (level 3), meals within subjects (level 2), times within meals (level 1).
suppressMessages(library(nlme))
d <- as.data.frame(Glucose)
d <- d[!is.na(d$conc), ]
d$s <- as.integer(as.character(d$Subject))
d$m <- 10 * d$s + as.integer(d$Meal)
d <- d[order(d$s, d$m, d$Time), ]
cat(sprintf("%3d%4d%8.2f%8.2f\n", d$s, d$m, d$Time, d$conc), sep = "", file = "l1.dat")
m <- unique(d[, c("s", "m")])
cat(sprintf("%3d%4d 1\n", m$s, m$m), sep = "", file = "l2.dat")
cat(sprintf("%3d 1\n", sort(unique(d$s))), sep = "", file = "l3.dat")
