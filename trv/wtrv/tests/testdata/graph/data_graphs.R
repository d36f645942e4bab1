# Expected series of the data graphs of the sleep MDM file: the scatter plot
# of DAYS against REACTION (all groups, file order) and the box plots of
# REACTION ordered by the groups' medians.  Run: Rscript data_graphs.R
d <- read.fwf("../../../../trv2s/tests/testdata/lmm_sleep/l1.dat", widths = c(4, 10, 4), col.names = c("id", "Reaction", "Days"))
units <- unique(d$id)  # file order
f <- function(x) sprintf("%.17g", x)

scatter <- c("kind 3")
for (k in seq_along(units)) {
  u <- d[d$id == units[k], ]
  scatter <- c(scatter, sprintf("group %d %d %d %d 20", k - 1, k - 1, k - 1, nrow(u)),
               paste(f(u$Days), f(u$Reaction)))
}
scatter <- c(scatter, paste("range", f(min(d$Days)), f(max(d$Days)), f(min(d$Reaction)), f(max(d$Reaction))),
             "pages 0")
writeLines(scatter, "sleep_scatter.txt")

groups <- split(d$Reaction, factor(d$id, levels = units))
ord <- order(sapply(groups, median))
box <- c("kind 6")
for (i in seq_along(ord)) {
  k <- ord[i]
  y <- sort(groups[[k]])
  box <- c(box, sprintf("group %d %d %d %d 20", i - 1, k - 1, k - 1, length(y)), paste(f(k - 1), f(y)))
}
box <- c(box, paste("range", f(0), f(length(units) + 1), f(min(d$Reaction)), f(max(d$Reaction))), "pages 0")
writeLines(box, "sleep_box_median.txt")
