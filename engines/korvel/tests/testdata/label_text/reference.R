# References of the label and title runs (label_text): the two-factor model of measured and
# reported weight and height of 82 men (carData::Davis) with free intercepts, fitted by lavaan.
# The program analyses the covariance matrix of divisor N - 1, whose minimum of the ML fit
# function is lavaan's: its chi-square is (N - 1)/N of lavaan's and its variances N/(N - 1)
# times lavaan's. Writes expected.txt.
library(lavaan)
d <- read.table("davis_M.dat", col.names = c("wt", "ht", "repwt", "repht"))
n <- nrow(d)
m <- "W =~ 1*wt + repwt
      H =~ 1*ht + repht"
f <- sem(m, data = d, meanstructure = TRUE)
pe <- parameterEstimates(f)
td <- sapply(c("wt", "ht", "repwt", "repht"), function(v) pe$est[pe$op == "~~" & pe$lhs == v & pe$rhs == v])
out <- c(sprintf("chisq %.12g", fitMeasures(f, "chisq") * (n - 1) / n),
         sprintf("mean_%d %.12g", 1:4, colMeans(d)),
         sprintf("td_%d %.12g", 1:4, td * n / (n - 1)))
writeLines(out, "expected.txt")
