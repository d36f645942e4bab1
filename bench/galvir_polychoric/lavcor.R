# lavaan's lavCor() of the same ordinal items (two-step polychoric correlations), timed in this
# process (package loading excluded; processor time, user and system): the median of a few fits.
# Then its correlations against galvir27's matrix file (lower triangle by rows, 17 significant
# digits): the largest relative difference.
# Usage: Rscript lavcor.R data.txt matrix.pm [fits]
suppressMessages(library(lavaan))
args <- commandArgs(trailingOnly = TRUE)
x <- as.data.frame(read.table(args[1]))
fits <- if (length(args) > 2) as.integer(args[3]) else 3
seconds <- numeric(fits)
for (i in seq_len(fits)) {
  start <- proc.time()
  r <- lavCor(x, ordered = names(x))
  seconds[i] <- sum((proc.time() - start)[c("user.self", "sys.self")])
}
ours <- as.numeric(sub("D", "E", scan(args[2], what = "", quiet = TRUE)))
peer <- r[upper.tri(r, diag = TRUE)]  # column by column above = row by row below
worst <- max(abs(ours - peer) / abs(peer))
cat(sprintf("%.6f %.3g %d\n", median(seconds), worst, length(peer) - ncol(r)))
