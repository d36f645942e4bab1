# Simulated repeated measures for the TRVN benchmark: 2000 persons x 6
# occasions (time 0..5), random intercept and slope, occasion-specific level-1
# variances, about 15% of the records missing at random.  Writes l1.dat and
# l2.dat (fixed columns) into the current folder.
set.seed(20261215)
J <- 2000; T <- 6
id <- rep(sprintf("P%04d", 1:J), each = T)
time <- rep(0:(T - 1), J)
u0 <- rnorm(J, 0, 2); u1 <- rnorm(J, 0, 0.5)
sd_t <- c(1.0, 1.2, 1.4, 1.6, 1.8, 2.0)
y <- 10 + 0.8 * time + rep(u0, each = T) + rep(u1, each = T) * time + rnorm(J * T, 0, sd_t[time + 1])
keep <- runif(J * T) > 0.15
ind <- sapply(0:(T - 1), function(t) as.integer(time == t))
l1 <- sprintf("%-5s %8.3f %1d %d %d %d %d %d %d", id, y, time, ind[, 1], ind[, 2], ind[, 3], ind[, 4], ind[, 5], ind[, 6])
writeLines(l1[keep], "l1.dat")
writeLines(sprintf("%-5s %d", sprintf("P%04d", 1:J), rbinom(J, 1, 0.5)), "l2.dat")
d <- data.frame(id = id, y = y, time = time, occ = time + 1)[keep, ]
write.csv(d, "long.csv", row.names = FALSE)
