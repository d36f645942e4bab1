# The years and firms of plm::EmplUK (cells.dat, written by reference.R) with random intercepts
# only: the full maximum-likelihood fit, lme4's profiled deviance minimised to the rounding of
# optim from lmer's optimum, then lmer there.
#   Rscript intercepts.R   (in this folder)
suppressMessages(library(lme4))
d <- read.table("cells.dat", col.names = c("row", "col", "x", "y"))
f <- y ~ 1 + (1 | row) + (1 | col)
m <- lmer(f, data = d, REML = FALSE)
dev <- do.call(mkLmerDevfun, lFormula(f, d, REML = FALSE))
o <- optim(getME(m, "theta"), dev, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
o <- optim(o$par, dev, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))
o <- optim(o$par, dev, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
m <- lmer(f, data = d, REML = FALSE, start = o$par, control = lmerControl(optimizer = NULL))
vc <- as.data.frame(VarCorr(m))
cat(sprintf("deviance %.7f\nsigma2 %.8f\ntau_rows %.8f\ntau_columns %.8f\ngamma %.8f\n", deviance(m), sigma(m)^2,
            vc$vcov[vc$grp == "row"], vc$vcov[vc$grp == "col"], fixef(m)[[1]]))
