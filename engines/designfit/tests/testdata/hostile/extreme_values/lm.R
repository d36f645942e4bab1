# Reference of x150.syn: the normal model of y on x (x = 1e150 in line 2) by least squares.
# Rscript lm.R prints intercept 10.78787879, slope -1.078787879e-149.
d <- read.table("x150.dat")
print(coef(lm(V1 ~ V2, d)), digits = 10)
