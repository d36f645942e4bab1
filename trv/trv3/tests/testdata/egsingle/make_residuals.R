# Reference values of the residual-file and start-value tests: lme4's ML fit of
# mlmRev::egsingle, math ~ year with random intercept and slope at the child
# and the school level, records in the order of eg1.dat.
#   Run: Rscript make_residuals.R
suppressMessages({library(lme4); library(mlmRev)})
options(digits = 10)
d <- egsingle
f <- lmer(math ~ year + (year | schoolid) + (year | schoolid:childid), data = d, REML = FALSE)
fv <- fitted(f)
cat(sprintf("fitted rows 1 2 1000 7230: %.6f %.6f %.6f %.6f\n", fv[1], fv[2], fv[1000], fv[7230]))
cat(sprintf("fitted sum %.6f sum of squares %.6f\n", sum(fv), sum(fv^2)))
# level-2 units in data order (school, then child)
key2 <- paste(d$schoolid, d$childid, sep = ":")
u2 <- unique(key2)
r2 <- ranef(f)[["schoolid:childid"]][u2, ]
cat(sprintf("children %d; EB child 1: %.6f %.6f; child 500: %.6f %.6f\n", length(u2), r2[1, 1], r2[1, 2],
            r2[500, 1], r2[500, 2]))
cat(sprintf("child EB sums of squares: %.6f %.6f\n", sum(r2[, 1]^2), sum(r2[, 2]^2)))
u3 <- unique(as.character(d$schoolid))
r3 <- ranef(f)[["schoolid"]][u3, ]
cat(sprintf("schools %d; EB school 1: %.6f %.6f; school 60: %.6f %.6f\n", length(u3), r3[1, 1], r3[1, 2],
            r3[60, 1], r3[60, 2]))
cat(sprintf("school EB sums of squares: %.6f %.6f\n", sum(r3[, 1]^2), sum(r3[, 2]^2)))
# Converged estimates for a start-value file
vc <- VarCorr(f)
cat(sprintf("sigma2 %.8f\ntau_pi %.8f %.8f %.8f\ntau_beta %.8f %.8f %.8f\ngamma %.8f %.8f\n", sigma(f)^2,
            vc[["schoolid:childid"]][1, 1], vc[["schoolid:childid"]][2, 1], vc[["schoolid:childid"]][2, 2],
            vc[["schoolid"]][1, 1], vc[["schoolid"]][2, 1], vc[["schoolid"]][2, 2], fixef(f)[1], fixef(f)[2]))
# Latent variable regression of the school intercept effect on the school slope effect
tb <- vc[["schoolid"]]
cat(sprintf("lvr coefficient %.6f Var(u*) %.6f\n", tb[2, 1] / tb[2, 2], tb[1, 1] - tb[2, 1]^2 / tb[2, 2]))
