# sem::Tests, its 16 cases with all six tests (x1 x2 x3 y1 y2 y3: verbal and mathematical tests):
# the least-squares line of y3 on x3, which the run with labels of eight characters or fewer
# (x3, y3) must give, and that of y1 on x1, which the run gave when the long labels were cut to
# their first eight characters.
# Run: Rscript reference.R > reference.txt
d <- read.table("tests.dat", col.names = c("x1", "x2", "x3", "y1", "y2", "y3"))
cat(sprintf("Y3_ON_X3 %.7f %.7f\n", coef(lm(y3 ~ x3, d))[1], coef(lm(y3 ~ x3, d))[2]))
cat(sprintf("Y1_ON_X1 %.7f %.7f\n", coef(lm(y1 ~ x1, d))[1], coef(lm(y1 ~ x1, d))[2]))
