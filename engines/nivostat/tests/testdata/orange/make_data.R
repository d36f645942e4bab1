# datasets::Orange as "obs tree age circ" (trees numbered 1-5, sorted by tree and age) and the
# per-tree least-squares fits of circ = b1/(1 + exp(b2 - b3*age)): optim on the residual sum
# of squares, then nls from there.
d <- datasets::Orange
d$tree <- as.integer(as.character(d$Tree))
d$circ <- d$circumference
d <- d[order(d$tree, d$age), ]
write.table(data.frame(seq_len(nrow(d)), d$tree, d$age, d$circumference), "orange.dat",
            row.names = FALSE, col.names = FALSE)
f <- function(b, t) b[1] / (1 + exp(b[2] - b[3] * t))
for (k in 1:5) {
  s <- d[d$tree == k, ]
  rss <- function(b) sum((s$circ - f(b, s$age))^2)
  o <- optim(c(max(s$circ) * 1.1, 2, 0.003), rss, control = list(maxit = 20000, reltol = 1e-14))
  m <- nls(circ ~ b1 / (1 + exp(b2 - b3 * age)), data = s,
           start = list(b1 = o$par[1], b2 = o$par[2], b3 = o$par[3]))
  cat(sprintf("tree %d: %.6g %.6g %.6g rss %.6g\n", k, coef(m)[1], coef(m)[2], coef(m)[3],
              deviance(m)))
}
