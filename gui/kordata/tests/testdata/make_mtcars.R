# Writes mtcars.sav (am labelled 0 "automatic", 1 "manual", a string column added) and
# mtcars_expected.csv: the numeric columns the import keeps, as R holds them.
library(haven)
d <- mtcars
d$am <- labelled(d$am, c(automatic = 0, manual = 1))
d$model <- rownames(mtcars)
rownames(d) <- NULL
write_sav(d, "mtcars.sav")
num <- mtcars
write.csv(format(num, digits = 17), "mtcars_expected.csv", row.names = FALSE, quote = FALSE)
