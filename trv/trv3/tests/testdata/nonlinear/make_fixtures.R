# Writes the MDM files of the nonlinear three-level tests and prints the
# reference values they are checked against (run in this folder).
#   guimmun.mdm: (a check by hand; not kept, its fit is too slow for the tests)
#                mlmRev::guImmun, community (level 3) / mother (level 2) / child,
#                numeric IDs; level-1 Y, K2, M25 (0/1 forms of immun, kid2p, mom25p).
#   mmmec.mdm:   mlmRev::Mmmec, nation (level 3) / region (level 2) / county;
#                level-1 DEATHS, EXPECTED, UVB, EXPZ (EXPECTED with one 0).
#   simbin.mdm:  simulated Bernoulli and binomial outcomes (below); level-1 Y, X,
#                Y2 (= 2 Y), YB, TRIALS.
suppressMessages({library(MASS); library(nlme); library(mlmRev)})
source("../estimation/write_mdm.R")
options(digits = 10)

g <- guImmun
g$Y <- as.numeric(g$immun == "Y"); g$K2 <- as.numeric(g$kid2p == "Y"); g$M25 <- as.numeric(g$mom25p == "Y")
g$c <- as.integer(as.character(g$comm)); g$m <- as.integer(as.character(g$mom))
g <- g[order(g$c, g$m), ]
write_mdm("guimmun.mdm", c("Y", "K2", "M25"), character(0), character(0), cbind(g$Y, g$K2, g$M25),
          g$m, g$c, NULL, NULL, TRUE)
fit <- glmmPQL(Y ~ K2 + M25, ~1 | comm/mom, binomial, data = g, niter = 100, verbose = FALSE)
vc <- as.numeric(VarCorr(fit)[c(2, 4, 5), 1])
cat("guImmun gamma", fixef(fit), "\n")
cat("guImmun Tau(beta) Tau(pi) sigma2", vc, "\n")

d <- Mmmec
d$n <- as.integer(d$nation); d$r <- as.integer(as.character(d$region))
d <- d[order(d$n, d$r), ]
expz <- d$expected; expz[5] <- 0
write_mdm("mmmec.mdm", c("DEATHS", "EXPECTED", "UVB", "EXPZ"), character(0), character(0),
          cbind(d$deaths, d$expected, d$uvb, expz), d$r, d$n, NULL, NULL, TRUE)
fit <- glmmPQL(deaths ~ uvb + offset(log(expected)), ~1 | nation/region, poisson, data = d, verbose = FALSE)
vc <- as.numeric(VarCorr(fit)[c(2, 4, 5), 1])
cat("Mmmec gamma", fixef(fit), "\n")
cat("Mmmec Tau(beta) Tau(pi) sigma2", vc, "\n")
# The level-1 residual file's FITVAL is the log rate: fitted(fit) without the offset.
eta <- as.numeric(fitted(fit)) - log(d$expected)
cat("Mmmec log rate 1:3", eta[1:3], "sum", sum(eta), "\n")

# A small simulated Bernoulli outcome: 30 level-3 units of 6 level-2 units of 8 records.
source("simbin_data.R")
# A binomial outcome YB of TRIALS trials on the same design.
TRIALS <- sample(1:5, nrow(s), replace = TRUE)
YB <- rbinom(nrow(s), TRIALS, plogis(-0.3 + 0.8 * X + u[s$k] + r[s$m]))
s$YB <- YB; s$TRIALS <- TRIALS
write_mdm("simbin.mdm", c("Y", "X", "Y2", "YB", "TRIALS"), character(0), character(0),
          cbind(Y, X, Y * 2, YB, TRIALS), s$m, s$k, NULL, NULL, TRUE)
fit <- glmmPQL(Y ~ X, ~1 | k/m, binomial, data = s, niter = 100, verbose = FALSE)
vc <- as.numeric(VarCorr(fit)[c(2, 4, 5), 1])
cat("simbin gamma", fixef(fit), "\n")
cat("simbin Tau(beta) Tau(pi) sigma2", vc, "\n")
fit <- glmmPQL(cbind(YB, TRIALS - YB) ~ X, ~1 | k/m, binomial, data = s, niter = 100, verbose = FALSE)
vc <- as.numeric(VarCorr(fit)[c(2, 4, 5), 1])
cat("simbin binomial gamma", fixef(fit), "\n")
cat("simbin binomial Tau(beta) Tau(pi) sigma2", vc, "\n")
