# The unrestricted model's maximum (every plant has all seven occasions): D = the mean of r r'
# given the gammas, and the gammas solve their GLS equation with that D, by Newton steps on that
# equation (gls in reference.R stops short of it).  Appends to expected.txt:
#   Rscript unrestricted_exact.R >> expected.txt   (in this folder)
library(numDeriv)
d <- read.table("l1.dat")[, 1:3]
names(d) <- c("plant", "up", "lc")
d$lc <- d$lc - mean(d$lc)
p <- read.table("l2.dat", col.names = c("plant", "quebec", "chilled"))
d <- merge(d, p, by = "plant", sort = FALSE)
d <- d[order(d$plant, d$lc), ]
runs <- split(seq_len(nrow(d)), d$plant)
X <- cbind(1, d$lc, d$quebec, d$chilled)
y <- d$up
J <- length(runs)
S <- function(b) Reduce(`+`, lapply(runs, function(ix) { r <- y[ix] - X[ix, ] %*% b; r %*% t(r) })) / J
deviance <- function(b) J * (as.numeric(determinant(S(b))$modulus) + 7 + 7 * log(2 * pi))
score <- function(b) {
  Si <- solve(S(b))
  drop(Reduce(`+`, lapply(runs, function(ix) t(X[ix, ]) %*% Si %*% (y[ix] - X[ix, ] %*% b))))
}
gls_given <- function(b) {
  Si <- solve(S(b))
  A <- Reduce(`+`, lapply(runs, function(ix) t(X[ix, ]) %*% Si %*% X[ix, ]))
  drop(solve(A, Reduce(`+`, lapply(runs, function(ix) t(X[ix, ]) %*% Si %*% y[ix]))))
}
b <- drop(solve(crossprod(X), crossprod(X, y)))
for (i in 1:300) b <- gls_given(b)  # near the maximum (these steps crawl), then Newton's
for (i in 1:30) b <- b - solve(jacobian(score, b), score(b))
stopifnot(max(abs(score(b))) < 1e-8)
cat("unrestricted_exact_deviance", sprintf("%.6f", deviance(b)), "\n")
# in the order of the report: B00, QUEBEC B01, CHILLED B02, LC B10
cat("unrestricted_exact_gamma", paste(sprintf("%.6f", b[c(1, 3, 4, 2)]), collapse = " "), "\n")
