# lavaan's fit of the model of the command file given (the three-factor example: its covariance
# matrix, N = 301, Wishart likelihood as korvel87's ML), timed in this process: the median of
# batches of fits, package loading excluded. Then every free estimate is looked up among the
# estimates of korvel87's report (printed with five decimals): the largest relative difference.
# Usage: Rscript lavaan.R command.ks8 report.out [batches]
suppressMessages(library(lavaan))
args <- commandArgs(trailingOnly = TRUE)
lines <- readLines(args[1])
batches <- if (length(args) > 2) as.integer(args[3]) else 15
first <- which(lines == "CM") + 1
last <- grep("^MO ", lines) - 1
S <- matrix(0, 9, 9)
S[upper.tri(S, diag = TRUE)] <- scan(text = lines[first:last], quiet = TRUE)
S <- S + t(S) - diag(diag(S))
names <- strsplit(trimws(lines[which(lines == "LA") + 1]), " +")[[1]]
dimnames(S) <- list(names, names)
model <- "visual =~ x1 + x2 + x3\n textual =~ x4 + x5 + x6\n speed =~ x7 + x8 + x9"
fit <- function() cfa(model, sample.cov = S, sample.nobs = 301, likelihood = "wishart")
for (i in 1:3) m <- fit()
each <- 10
seconds <- numeric(batches)
for (b in seq_len(batches)) {
  start <- proc.time()[["elapsed"]]
  for (i in seq_len(each)) m <- fit()
  seconds[b] <- (proc.time()[["elapsed"]] - start) / each
}
# korvel87's estimates: the numbers of its estimate lines (standard errors in parentheses and
# t-values follow on lines of their own)
report <- readLines(args[2])
from <- grep("Estimates \\(Maximum Likelihood\\)", report)[1]
to <- grep("Squared Multiple Correlations", report)[1]
block <- report[from:to]
se <- grepl("\\(", block)
block <- block[!se & !c(FALSE, head(se, -1))]
ours <- suppressWarnings(as.numeric(unlist(strsplit(trimws(block), " +"))))
ours <- ours[!is.na(ours)]
peer <- coef(m)
worst <- max(sapply(peer, function(p) min(abs(ours - p)) / abs(p)))
cat(sprintf("%.6f %.3g %d\n", median(seconds), worst, length(peer)))
