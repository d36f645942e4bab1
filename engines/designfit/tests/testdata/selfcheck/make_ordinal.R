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
