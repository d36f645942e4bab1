# lavaan's two-level fit of Demo.twolevel, one factor at each level; the data written for
# korvel87 as text (cluster y1 y2 y3 y4 w1). Usage: Rscript sem.R DIR
suppressMessages(library(lavaan))
dir <- commandArgs(trailingOnly = TRUE)[1]
t <- Demo.twolevel
write.table(t[, c("cluster", "y1", "y2", "y3", "y4", "w1")], file.path(dir, "demo.txt"),
            row.names = FALSE, col.names = FALSE)
model <- 'level: 1
  fw =~ y1 + y2 + y3 + y4
  level: 2
  fb =~ y1 + y2 + y3 + y4'
fit <- sem(model, data = t, cluster = "cluster")
cat(sprintf("lavaan: chi-square %.4f on %d df\n", fitMeasures(fit, "chisq"), as.integer(fitMeasures(fit, "df"))))
tm <- system.time(sem(model, data = t, cluster = "cluster"))
cat(sprintf("lavaan: %.3f s elapsed, %.3f s user (sem() alone, package loaded)\n", tm[["elapsed"]], tm[["user.self"]]))
