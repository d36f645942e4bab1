# Reference products for mlpy: every storage code of both operands and of the result,
# computed from full matrices with R's matrix product. Writes mlpy_cases.txt:
#   ia ma na ib mb nb ic
#   the stored values of A, of B and of the expected C (one line each)
set.seed(20261214)
packed <- function(s) unlist(lapply(seq_len(nrow(s)), function(i) s[i, 1:i]))
colmajor <- function(m) as.vector(m)
rowwise <- function(m) as.vector(t(m))
sym <- function(n) { x <- matrix(runif(n * n, -2, 2), n); round(x + t(x), 3) }
full <- function(r, c) round(matrix(runif(r * c, -2, 2), r), 3)
num <- function(v) paste(sprintf("%.17g", v), collapse = " ")

out <- character()
add <- function(opA, ia, stA, ma, na, opB, ib, stB, mb, nb) {
  c <- opA %*% opB
  for (ic in c(1, 0, -1)) {
    if (ic == 0 && nrow(c) != ncol(c)) next
    res <- if (ic > 0) colmajor(c) else if (ic == 0) packed(c) else rowwise(c)
    out <<- c(out, paste(ia, ma, na, ib, mb, nb, ic), num(stA), num(stB), num(res))
  }
}

A <- full(3, 4); B <- full(4, 2); S4 <- sym(4); S3 <- sym(3); T3 <- sym(3)
Q <- full(3, 3); R <- full(3, 3)
add(A, 1, colmajor(A), 3, 4, B, 1, colmajor(B), 4, 2)             # as stored, as stored
add(A, -1, colmajor(t(A)), 4, 3, B, 1, colmajor(B), 4, 2)         # A held 4x3, used transposed
add(A, 1, colmajor(A), 3, 4, B, -1, colmajor(t(B)), 2, 4)         # B held 2x4, used transposed
add(A, -1, colmajor(t(A)), 4, 3, B, -1, colmajor(t(B)), 2, 4)     # both transposed
add(S4, 0, packed(S4), 4, 0, B, 1, colmajor(B), 4, 2)             # packed first operand
add(A, 1, colmajor(A), 3, 4, S4, 0, packed(S4), 4, 4)             # packed second operand
add(S3, 0, packed(S3), 3, 0, T3, 0, packed(T3), 3, 3)             # both packed
add(Q, 1, colmajor(Q), 3, 3, R, 1, colmajor(R), 3, 3)             # square: every result form
add(t(Q), -1, colmajor(Q), 3, 3, S3, 0, packed(S3), 3, 3)         # transposed times packed
add(S3, 0, packed(S3), 3, 0, t(R), -1, colmajor(R), 3, 3)         # packed times transposed
writeLines(out, "mlpy_cases.txt")
