# Writes the sleepstudy fixture of the TRVN tests from lme4::sleepstudy (18
# persons, reaction time on days 0 to 9: ten occasions) and prints the lines of
# expected.txt: nlme's fits of the homogeneous and first-order autoregressive
# models with a random intercept and Days slope, by full maximum likelihood.
# nlme's default optimiser stops at its iteration limit on the autoregressive
# model; with optim it ends with the random effects correlated 0.93 while the
# likelihood still rises towards a correlation of 1 (a singular Tau).
#   Rscript make_sleepstudy.R > expected.txt   (in this folder)
library(nlme)
d <- as.data.frame(lme4::sleepstudy)
d <- d[order(as.integer(as.character(d$Subject)), d$Days), ]
ind <- sapply(0:9, function(k) as.integer(d$Days == k))
writeLines(sprintf("%3s %9.4f %d %s", as.character(d$Subject), d$Reaction, d$Days,
                   apply(ind, 1, paste, collapse = " ")), "l1.dat")
writeLines(sprintf("%3s 1", unique(as.character(d$Subject))), "l2.dat")
occ <- paste0("I", 1:10)
writeLines(c("#TRVN MDM CREATION TEMPLATE", "rawdattype:ascii", "l1fname:l1.dat", "l2fname:l2.dat",
             "numl1var:12", "numl2var:1", paste0("l1format:(A3,1X,F9.4,1X,F1.0", strrep(",1X,F1.0", 10), ")"),
             "l2format:(A3,1X,F1.0)", "mdmname:sleep.mdm", "*begin l1vars", "REACTION", "DAYS", occ,
             "*end l1vars", "*begin l2vars", "ONE", "*end l2vars", "*begin indicvars", occ, "*end indicvars"),
           "sleep.mdmt")
f <- function(key, x) cat(key, paste(sprintf("%.6f", x), collapse = " "), "\n")
ho <- lme(Reaction ~ Days, random = ~ Days | Subject, data = d, method = "ML")
f("homogeneous_deviance", -2 * logLik(ho))
ar <- lme(Reaction ~ Days, random = ~ Days | Subject, correlation = corAR1(form = ~ Days | Subject),
          data = d, method = "ML", control = lmeControl(maxIter = 500, msMaxIter = 500, opt = "optim"))
f("autoregressive_deviance", -2 * logLik(ar))
tau <- getVarCov(ar)
f("autoregressive_tau_correlation", tau[2, 1] / sqrt(tau[1, 1] * tau[2, 2]))
