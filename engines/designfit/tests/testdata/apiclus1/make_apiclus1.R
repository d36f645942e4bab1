# Writes the raw data file apiclus1.dat (dnum snum pw stype api00 meals) from survey::apiclus1,
# sorted by dnum and snum, stype E/H/M as 1/2/3, meals set to the missing code -999999 in rows
# 5 and 50; and the expected raw-data export of the model
#   CLUSTER = dnum ; WEIGHT = pw ; INTERCEPT = YES ; COVARS = meals stype$ ; DEPVAR = api00 ;
# computed here independently: complete cases in file order, stype effect-coded with the last
# level (M) as reference, the constant 1 for trials, intercept, frequency and stratum, offset 0.
# Usage: Rscript make_apiclus1.R   (writes apiclus1.dat and expected_RAW.txt beside it)
suppressMessages(library(survey))
data(api)
d <- apiclus1[order(apiclus1$dnum, apiclus1$snum), ]
d$stypeN <- match(as.character(d$stype), c("E", "H", "M"))
d$meals[c(5, 50)] <- -999999
out <- data.frame(d$dnum, d$snum, d$pw, d$stypeN, d$api00, d$meals)
write.table(format(out, digits = 15, scientific = FALSE, trim = TRUE), "apiclus1.dat",
            quote = FALSE, row.names = FALSE, col.names = FALSE)

# expected export: numbers with 8 significant digits, or as many more (up to 17) as give the
# number back when read, trailing zeros removed
num <- function(x) {
  sapply(x, function(v) {
    if (v == 0) return("0")
    for (d in 8:17) {
      s <- trimws(formatC(v, digits = d, format = "fg", flag = "#"))
      s <- sub("\\.$", "", sub("0+$", "", s))
      if (as.numeric(s) == v) break
    }
    s
  })
}
# the values as the data file holds them (pw with the 15 digits written)
d <- read.table("apiclus1.dat", col.names = c("dnum", "snum", "pw", "stypeN", "api00", "meals"))
k <- d[d$meals != -999999, ]
s1 <- ifelse(k$stypeN == 1, 1, ifelse(k$stypeN == 3, -1, 0))
s2 <- ifelse(k$stypeN == 2, 1, ifelse(k$stypeN == 3, -1, 0))
rows <- cbind(k$api00, 1, 0, 1, k$meals, s1, s2, 1, k$pw, 1, k$dnum)
lines <- apply(rows, 1, function(r) paste(num(r), collapse = ","))
writeLines(c(as.character(nrow(k)), lines), "expected_RAW.txt")
cat("rows:", nrow(k), "\nfirst:", lines[1], "\nlast:", lines[length(lines)], "\n")
cat("H schools first:", lines[which(k$stypeN == 2)[1]], "\n")
cat("M schools first:", lines[which(k$stypeN == 3)[1]], "\n")
