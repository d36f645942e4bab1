# survival::rats, tumour ~ rx + female with a random intercept and rx slope per litter, whose
# maximum has Tau of rank 1 (a correlation of -1): the maximum of the adaptive Gauss-Hermite
# likelihood (k nodes) with Tau = c c', c = (c1, c2): each litter's effect b = c v, v ~ N(0, 1), its
# integral over v by the k-node rule centred at the mode of v and scaled by the curvature there
# (k = 1: the Laplace approximation).  Prints the lines of expected_agq_rank1.txt.  Run: Rscript rank1.R
l1 <- read.fwf("l1.dat", widths = c(3, 2, 2, 2), col.names = c("litter", "y", "rx", "female"))
X <- cbind(1, l1$rx, l1$female)
units <- split(seq_len(nrow(l1)), l1$litter)
gh <- function(k) {  # nodes and weights for e^(-x^2) (Golub-Welsch)
  if (k == 1) return(list(x = 0, w = sqrt(pi)))
  J <- matrix(0, k, k); for (i in 1:(k - 1)) J[i, i + 1] <- J[i + 1, i] <- sqrt(i / 2)
  e <- eigen(J, symmetric = TRUE); list(x = e$values, w = sqrt(pi) * e$vectors[1, ]^2)
}
loglik <- function(p, rule) {
  g <- p[1:3]; cc <- p[4:5]; total <- 0
  for (j in units) {
    eta0 <- X[j, , drop = FALSE] %*% g; z <- cc[1] + cc[2] * l1$rx[j]; y <- l1$y[j]
    h <- function(v) sum(y * (eta0 + z * v) - log1p(exp(eta0 + z * v))) - v^2 / 2
    v <- 0
    for (it in 1:100) {
      mu <- plogis(eta0 + z * v); gr <- sum((y - mu) * z) - v; H <- sum(mu * (1 - mu) * z^2) + 1
      step <- gr / H; v <- v + step; if (abs(step) < 1e-13) break
    }
    mu <- plogis(eta0 + z * v); H <- sum(mu * (1 - mu) * z^2) + 1; s <- 1 / sqrt(H)
    vals <- sapply(rule$x, function(x) h(v + sqrt(2) * s * x))
    total <- total + log(sum(rule$w * exp(rule$x^2) * exp(vals - h(v)))) + h(v) + log(s) + 0.5 * log(2) - 0.5 * log(2 * pi)
  }
  total
}
cat("# name value (rank1.R)\n")
for (k in c(1, 3)) {
  rule <- gh(k); f <- function(p) -loglik(p, rule)
  o <- optim(c(-5, 1.5, 3.7, 1.6, -1), f, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
  o <- optim(o$par, f, method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 20000))
  o <- optim(o$par, f, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
  p <- o$par; tau <- c(p[4]^2, p[4] * p[5], p[5]^2)
  cat(sprintf("agq%d_gamma%d %.8f\n", k, 0:2, p[1:3]), sep = "")
  cat(sprintf("agq%d_tau%s %.8f\n", k, c("00", "10", "11"), tau), sep = "")
  cat(sprintf("agq%d_deviance %.8f\n", k, 2 * o$value))
}
