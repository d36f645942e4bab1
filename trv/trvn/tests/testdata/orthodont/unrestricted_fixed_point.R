# The unrestricted model of the Orthodont fixture (distance ~ age, the 4 x 4
# covariance matrix of a child's ages left free; complete data) by full
# maximum likelihood: the fixed point of its likelihood equations, gamma by
# GLS with D and D the mean cross product of the residuals at gamma,
# iterated until D moves by less than 1e-14.  Prints fixed_point_expected.txt.
#   Rscript unrestricted_fixed_point.R > fixed_point_expected.txt   (in this folder)
d <- read.table("l1.dat")[, 1:3]
names(d) <- c("id", "y", "age")
X <- cbind(1, d$age)
groups <- split(seq_len(nrow(d)), d$id)
D <- diag(4)
for (k in 1:100000) {
  A <- 0; b <- 0
  for (g in groups) {
    Vi <- solve(D)
    A <- A + t(X[g, ]) %*% Vi %*% X[g, ]; b <- b + t(X[g, ]) %*% Vi %*% d$y[g]
  }
  gamma <- solve(A, b)
  E <- 0
  for (g in groups) {
    e <- d$y[g] - X[g, ] %*% gamma
    E <- E + e %*% t(e)
  }
  E <- E / length(groups)
  if (max(abs(E - D)) < 1e-14) break
  D <- E
}
dev <- 0
for (g in groups) {
  e <- d$y[g] - X[g, ] %*% gamma
  dev <- dev + determinant(D)$modulus + t(e) %*% solve(D, e) + 4 * log(2 * pi)
}
cat("fixed_point_deviance", sprintf("%.7f", dev), "\n")
cat("fixed_point_gamma", sprintf("%.8f", gamma), "\n")
