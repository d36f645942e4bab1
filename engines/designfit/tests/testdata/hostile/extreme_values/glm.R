# Reference of tiny140.syn: the logit of y on x (x = 1e-140 ... 6e-140, its squares in the doubles)
# by glm. Rscript glm.R prints intercept -0.4022184847 (standard error 1.876128421) and slope
# 1.149195670e+139 (4.820696414e+139).
d <- read.table("tiny140.dat", col.names = c("y", "x", "z"))
m <- glm(y ~ x, family = binomial, data = d)
print(cbind(coef(m), sqrt(diag(vcov(m)))), digits = 10)
