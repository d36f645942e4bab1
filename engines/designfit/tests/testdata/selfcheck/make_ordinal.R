# Three ordered categories of very unequal size (398, 50 and 26 cases) and one covariate:
# ordinal.dat holds the indicator columns low mid high and x; ordinal100.dat its first 100 cases.
set.seed(136)
n <- 474
x <- round(rnorm(n, 0, 1), 3)
u <- runif(n)  # drawn and not used: it keeps the random stream the files were made with
lat <- 1.2 * x - log(-log(1 - runif(n)))
y <- cut(lat, c(-Inf, 2.2, 3.6, Inf), labels = FALSE)
d <- data.frame(low = as.integer(y == 1), mid = as.integer(y == 2), high = as.integer(y == 3), x = x)
write.table(d, "ordinal.dat", row.names = FALSE, col.names = FALSE)
write.table(d[1:100, ], "ordinal100.dat", row.names = FALSE, col.names = FALSE)

# ordinal_wide.dat: 474 cases of a complementary log-log model with the thresholds -2.62 and
# 1.41 and the slope 1.255 of the form theta_j - x beta (65, 350 and 59 cases)
set.seed(1)
n <- 474
x <- rnorm(n, 0, 1)
cdf <- function(t) -expm1(-exp(t))
p1 <- cdf(-2.62 - 1.255 * x); p2 <- cdf(1.41 - 1.255 * x)
u <- runif(n); y <- ifelse(u < p1, 1, ifelse(u < p2, 2, 3))
write.table(data.frame(as.integer(y == 1), as.integer(y == 2), as.integer(y == 3), round(x, 4)), "ordinal_wide.dat",
            row.names = FALSE, col.names = FALSE)
