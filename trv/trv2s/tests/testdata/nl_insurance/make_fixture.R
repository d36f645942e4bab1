# Car insurance claims (MASS::Insurance): writes the level-1 and level-2
# files of the MDM template and the expected values of the Poisson fit with
# exposure Holders.  Run: Rscript make_fixture.R
suppressMessages(library(MASS))
d <- Insurance
d$district <- as.integer(d$District)
d$g2 <- as.integer(d$Group == "1-1.5l")
d <- d[order(d$district), ]
writeLines(sprintf("%4d%6d%6d%2d", d$district, d$Claims, d$Holders, d$g2), "l1.dat")
writeLines(sprintf("%4d%4.1f", sort(unique(d$district)), 1.0), "l2.dat")
fit <- glm(Claims ~ g2, poisson, data = d, offset = log(Holders))
s <- summary(fit)$coefficients
out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
for (k in 1:2) { put(paste0("glm_gamma", k - 1), s[k, 1]); put(paste0("glm_se", k - 1), s[k, 2]) }
put("glm_minus2loglik", -2 * as.numeric(logLik(fit)))
writeLines(out, "expected.txt")
