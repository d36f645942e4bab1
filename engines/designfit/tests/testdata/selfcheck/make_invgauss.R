# An inverse Gaussian response of mean exp(2 + 0.2 x) and dispersion 0.05 (variance
# 0.05 mu^3), by the transformation of Michael, Schucany and Haas; invgauss.dat holds x y.
set.seed(1136)
n <- 120
x <- round(runif(n, 0, 10), 2)
mu <- exp(2 + 0.2 * x); lambda <- 1 / 0.05
v <- rnorm(n)^2
z <- mu + mu^2 * v / (2 * lambda) - mu / (2 * lambda) * sqrt(4 * mu * lambda * v + mu^2 * v^2)
y <- ifelse(runif(n) <= mu / (mu + z), z, mu^2 / z)
write.table(data.frame(x = x, y = round(y, 4)), "invgauss.dat", row.names = FALSE, col.names = FALSE)
