# R's attitude data (datasets::attitude; att.dat holds its 30 cases in its column order:
# rating, complaints, privileges, learning, raises, critical, advance) and lavaan's fit of the
# two-factor model the diagram tests draw: Sat by rating, complaints, privileges and learning,
# Adv by raises, advance and critical, the factors correlated; ML with likelihood "wishart".
# lavaan gives chi-square 16.232 on 13 df.
# Run: Rscript reference.R
suppressMessages(library(lavaan))
d <- read.table("att.dat")
names(d) <- c("rating", "complain", "privileg", "learning", "raises", "critical", "advance")
fit <- cfa("Sat =~ rating + complain + privileg + learning
            Adv =~ raises + advance + critical", data = d, std.lv = TRUE, likelihood = "wishart")
cat(sprintf("chisq=%.3f df=%d\n", fitMeasures(fit, "chisq"), as.integer(fitMeasures(fit, "df"))))
