# psych's polychoric() of the same 25 items, timed in this process (package loading excluded):
# the median of a few fits. Then its correlations against galvir27's matrix file (lower
# triangle by rows, five significant digits): the largest relative difference.
# Usage: Rscript psych.R data.txt matrix.pm [fits]
suppressMessages(library(psych))
args <- commandArgs(trailingOnly = TRUE)
x <- as.matrix(read.table(args[1]))
fits <- if (length(args) > 2) as.integer(args[3]) else 3
seconds <- numeric(fits)
for (i in seq_len(fits)) {
  start <- proc.time()[["elapsed"]]
  r <- polychoric(x)$rho
  seconds[i] <- proc.time()[["elapsed"]] - start
}
ours <- as.numeric(sub("D", "E", scan(args[2], what = "", quiet = TRUE)))
peer <- r[upper.tri(r, diag = TRUE)]  # column by column above = row by row below
worst <- max(abs(ours - peer) / abs(peer))
cat(sprintf("%.6f %.3g %d\n", median(seconds), worst, length(peer) - ncol(r)))
