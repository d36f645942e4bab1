# lme4's fit of the oats fixture (the data as l1.dat, l2.dat, l3.dat hold
# them) with the NITRO slope random over plots and over blocks: yield on
# NITRO, GOLDEN on the plot intercept, BLOCKNO centred on the block
# intercept, a homogeneous level-1 variance, full maximum likelihood.  Its
# maximum has Tau(pi) and Tau(beta) of rank 1.  Prints boundary_expected.txt.
#   Rscript boundary_reference.R > boundary_expected.txt   (in this folder)
library(lme4)
d <- read.table("l1.dat", col.names = c("blk", "var", "yield", "nitro", "n1", "n2", "n3", "n4"))
p <- read.table("l2.dat", col.names = c("blk", "var", "golden"))
b <- read.table("l3.dat", col.names = c("blk", "blockno"))
b$blockno <- b$blockno - mean(b$blockno)
d <- merge(merge(d, p), b)
d$plot <- paste(d$blk, d$var)
m <- lmer(yield ~ nitro + golden + blockno + (nitro | blk) + (nitro | plot), data = d, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12, maxfun = 1e5)))
f <- function(key, x) cat(key, paste(sprintf("%.6f", x), collapse = " "), "\n")
v <- VarCorr(m)
f("both_deviance", -2 * logLik(m))
f("both_tau_pi", c(v$plot[1, 1], v$plot[2, 1], v$plot[2, 2]))
f("both_tau_beta", c(v$blk[1, 1], v$blk[2, 1], v$blk[2, 2]))
f("both_sigma2", sigma(m)^2)
# The same model with a level-1 variance of its own for each nitrogen
# occasion, and with first-order autoregressive level-1 errors (nlme, whose
# optimiser ends with "singular convergence" near that boundary: its
# deviances lie within 5e-5 above the maximum's).
library(nlme)
d$occ <- factor(d$nitro)
ctl <- lmeControl(maxIter = 1000, msMaxIter = 1000, msMaxEval = 5000, opt = "nlminb", returnObject = TRUE)
het <- suppressWarnings(lme(yield ~ nitro + golden + blockno, random = list(blk = ~ nitro, plot = ~ nitro),
                            weights = varIdent(form = ~ 1 | occ), data = d, method = "ML", control = ctl))
f("both_het_deviance", -2 * logLik(het))
ar <- suppressWarnings(lme(yield ~ nitro + golden + blockno, random = list(blk = ~ nitro, plot = ~ nitro),
                           correlation = corAR1(form = ~ 1 | blk / plot), data = d, method = "ML", control = ctl))
f("both_ar1_deviance", -2 * logLik(ar))
