# nlme::Cefamandole (6 subjects x 14 times) as "obs unit t y", and each subject's least-squares
# fit of y = b1*exp(-b2*t) by nlminb from several starts: its minimum, printed to 8 digits.
library(nlme)
d <- Cefamandole[order(as.integer(as.character(Cefamandole$Subject)), Cefamandole$Time), ]
u <- as.integer(as.character(d$Subject))
write.table(data.frame(seq_len(nrow(d)), u, d$Time, d$conc), "cef.dat", row.names = FALSE, col.names = FALSE)
for (k in sort(unique(u))) {
  t <- d$Time[u == k]; y <- d$conc[u == k]
  rss <- function(b) sum((y - b[1] * exp(-b[2] * t))^2)
  best <- NULL
  for (s in list(c(100, 0.01), c(200, 0.05), c(400, 0.1), c(50, 0.02))) {
    f <- nlminb(s, rss, control = list(rel.tol = 1e-15, x.tol = 1e-15, iter.max = 1000, eval.max = 2000))
    if (is.null(best) || f$objective < best$objective) best <- f
  }
  cat(sprintf("unit %d  b1 %.8g  b2 %.8g  rss %.8g\n", k, best$par[1], best$par[2], best$objective))
}
