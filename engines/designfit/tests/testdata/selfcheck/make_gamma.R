# A stratified cluster sample with a positive response: 4 strata of 6 PSUs of 8 cases, a
# covariate x, a sampling weight w and a gamma response y of mean exp(1 + 0.3 x) and shape 2.
# gamma.dat holds st psu w x y.
set.seed(8136)
st <- rep(1:4, each = 48); psu <- rep(1:24, each = 8)
x <- round(runif(192, 0, 10), 2)
u <- rep(rnorm(24, 0, 0.2), each = 8)
w <- rep(c(10, 20, 15, 30), each = 48)
y <- round(rgamma(192, shape = 2, rate = 2 / exp(1 + 0.3 * x + u)), 3)
write.table(data.frame(st, psu, w, x, y), "gamma.dat", row.names = FALSE, col.names = FALSE)
