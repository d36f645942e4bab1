# lme4::grouseticks: ticks counted on 403 red grouse chicks (level 1) in 118 broods (level 2) at 63
# locations (level 3); the brood's year and the location's centred height.  Writes l1.dat, l2.dat
# and l3.dat sorted by location and brood.  Run: Rscript write_data.R
library(lme4)
d <- grouseticks
d$LOC <- as.integer(as.character(d$LOCATION)); d$BR <- as.integer(as.character(d$BROOD))
stopifnot(all(tapply(d$LOC, d$BR, function(v) length(unique(v))) == 1))
d <- d[order(d$LOC, d$BR, as.integer(as.character(d$INDEX))), ]
d$Y96 <- as.numeric(d$YEAR == "96"); d$Y97 <- as.numeric(d$YEAR == "97")
writeLines(sprintf("%4d%4d%4d", d$LOC, d$BR, as.integer(d$TICKS)), "l1.dat")
b <- d[!duplicated(d$BR), ]
writeLines(sprintf("%4d%4d%3d%3d", b$LOC, b$BR, b$Y96, b$Y97), "l2.dat")
l <- d[!duplicated(d$LOC), ]
writeLines(sprintf("%4d%12.6f", l$LOC, l$cHEIGHT), "l3.dat")
