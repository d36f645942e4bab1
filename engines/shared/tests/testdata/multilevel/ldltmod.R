# ldltmod reference: eigenvalues below tol * max(largest, 1e-6) are raised to that floor and
# the matrix rebuilt from R's symmetric eigen decomposition. Prints the packed results.
floorit <- function(s, tol) {
  e <- eigen(s, symmetric = TRUE)
  fl <- tol * max(e$values[1], 1e-6)
  v <- pmax(e$values, fl)
  r <- e$vectors %*% diag(v) %*% t(e$vectors)
  cat(sprintf("%.17g", unlist(lapply(1:nrow(r), function(i) r[i, 1:i]))), "\n")
}
floorit(matrix(c(1, 2, 2, 1), 2), 5e-7)                                # indefinite
floorit(matrix(c(4, 2, 1, 2, 3, 0.5, 1, 0.5, 1e-9), 3), 5e-7)          # singular-ish 3x3
