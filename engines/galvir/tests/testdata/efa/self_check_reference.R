# factanal's three-factor solution of hs.raw (make_data.R), the base of the factor-analysis rows of
# self_check_test.cpp: Bartlett's statistic 22.37693 and the nine uniquenesses.
f <- factanal(read.table("hs.raw"), 3, control = list(opt = list(factr = 1e3)))
print(f$STATISTIC, digits = 10)
print(f$uniquenesses, digits = 10)
