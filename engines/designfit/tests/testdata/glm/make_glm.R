# Writes the raw data files quine.dat, ships.dat and housing.dat from MASS and prints the
# reference values of the GLM estimation tests (run in this folder: Rscript make_glm.R).
#   quine.dat    Days Eth Sex Age Lrn      (factors as their level codes 1, 2, ...)
#   ships.dat    incidents type year period lserv   (service > 0; lserv = ln service;
#                type, year and period as codes)
#   housing.dat  low medium high Infl Type Cont Freq   (Sat as indicator columns; codes)
# Categorical covariates are effect-coded with the last level as reference (contr.sum).
suppressMessages(library(MASS))
options(digits = 15)
codes <- function(f) as.integer(f)

q <- MASS::quine
write.table(data.frame(q$Days, codes(q$Eth), codes(q$Sex), codes(q$Age), codes(q$Lrn)),
            "quine.dat", row.names = FALSE, col.names = FALSE)
nb <- glm.nb(Days ~ Eth + Sex + Age + Lrn, data = q, contrasts = list(Eth = "contr.sum",
             Sex = "contr.sum", Age = "contr.sum", Lrn = "contr.sum"))
cat("quine NBIN/LOG logLik", format(as.numeric(logLik(nb)), digits = 15), "\n")
cat("quine 1/theta", format(1 / nb$theta, digits = 15), "\n")
cat("quine coefficients", format(coef(nb), digits = 15), "\n")
cat("quine deviance", format(deviance(nb), digits = 15), " Pearson",
    format(sum(residuals(nb, type = "pearson")^2), digits = 15), "\n")

s <- subset(MASS::ships, service > 0)
write.table(data.frame(s$incidents, codes(s$type), s$year - 55 + 1, s$period - 60 + 1,
                       sprintf("%.15g", log(s$service))),
            "ships.dat", row.names = FALSE, col.names = FALSE, quote = FALSE)
pm <- glm(incidents ~ type + factor(year) + factor(period), offset = log(service),
          family = poisson, data = s)
mu <- fitted(pm)
cat("ships POI/LOG sum(y ln mu - mu)", format(sum(s$incidents * log(mu) - mu), digits = 15), "\n")
cat("ships POI/LOG logLik", format(as.numeric(logLik(pm)), digits = 15), " AIC", format(AIC(pm), digits = 15),
    " BIC", format(BIC(pm), digits = 15), "\n")

h <- MASS::housing
sat <- codes(h$Sat)
write.table(data.frame(as.integer(sat == 1), as.integer(sat == 2), as.integer(sat == 3),
                       codes(h$Infl), codes(h$Type), codes(h$Cont), h$Freq),
            "housing.dat", row.names = FALSE, col.names = FALSE)
op <- options(contrasts = c("contr.sum", "contr.poly"))
pr <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = h)
options(op)
cat("housing OLOGIT logLik", format(as.numeric(logLik(pr)), digits = 15), "\n")
cat("housing zeta", format(pr$zeta, digits = 15), "\n")
cat("housing coefficients", format(coef(pr), digits = 15), "\n")
op <- options(contrasts = c("contr.sum", "contr.poly"))
pp <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = h, method = "probit")
options(op)
cat("housing OPROBIT logLik", format(as.numeric(logLik(pp)), digits = 15), "\n")
cat("housing OPROBIT zeta", format(pp$zeta, digits = 15), "\n")
cat("housing OPROBIT coefficients", format(coef(pp), digits = 15), "\n")
# standard errors of the cumulative-link models (the inverse of the observed information)
op <- options(contrasts = c("contr.sum", "contr.poly"))
for (m in c("logistic", "probit", "cloglog")) {
  pm <- polr(Sat ~ Infl + Type + Cont, weights = Freq, data = h, method = m, Hess = TRUE)
  cat("housing", m, "SE zeta", format(sqrt(diag(vcov(pm)))[7:8], digits = 8),
      "coefficients", format(sqrt(diag(vcov(pm)))[1:6], digits = 8), "\n")
}
options(op)
