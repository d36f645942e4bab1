# Reference values of the cross-classified fit of the Penicillin fixture:
# full maximum likelihood with random intercepts over plates (rows) and
# samples (columns), and the expected information of the three variance
# components from the explicit 144 x 144 covariance matrix.
#   Rscript estimation.R   (in this folder)
library(lme4)
data(Penicillin)
d <- Penicillin[order(Penicillin$plate, Penicillin$sample), ]
m <- lmer(diameter ~ 1 + (1 | plate) + (1 | sample), data = d, REML = FALSE)
vc <- as.data.frame(VarCorr(m))
tau_r <- vc$vcov[vc$grp == "plate"]
tau_c <- vc$vcov[vc$grp == "sample"]
s2 <- sigma(m)^2
dev <- deviance(m)
zr <- model.matrix(~ 0 + plate, d)
zc <- model.matrix(~ 0 + sample, d)
sig <- tau_r * zr %*% t(zr) + tau_c * zc %*% t(zc) + s2 * diag(nrow(d))
si <- solve(sig)
derivs <- list(zr %*% t(zr), zc %*% t(zc), diag(nrow(d)))
info <- matrix(0, 3, 3)
for (a in 1:3) for (b in 1:3) info[a, b] <- 0.5 * sum(diag(si %*% derivs[[a]] %*% si %*% derivs[[b]]))
se <- sqrt(diag(solve(info)))
g <- fixef(m)
se_g <- sqrt(vcov(m)[1, 1])
x <- matrix(1, nrow(d), 1)
cov_gls <- solve(t(x) %*% si %*% x)
cat(sprintf("deviance %.6f\nsigma2 %.6f\ntau_rows %.6f\ntau_columns %.6f\ngamma %.6f\nse_gamma %.6f\n",
            dev, s2, tau_r, tau_c, g, se_g))
cat(sprintf("se_tau_rows %.6f\nse_tau_columns %.6f\nse_sigma2 %.6f\nchisq_gamma %.2f\n",
            se[1], se[2], se[3], g^2 / cov_gls[1, 1]))
# Residual files: posterior means and variances of plate a and sample A, the
# fitted values of the first and last cells, sqrt(sigma^2).
re <- ranef(m, condVar = TRUE)
pv_plate <- attr(re$plate, "postVar")[1, 1, ]
pv_sample <- attr(re$sample, "postVar")[1, 1, ]
cat(sprintf("eb_plate_a %.6f\npv_plate_a %.6f\neb_sample_a %.6f\npv_sample_a %.6f\n",
            re$plate["a", 1], pv_plate[1], re$sample["A", 1], pv_sample[1]))
cat(sprintf("fitted_first %.6f\nfitted_last %.6f\nsigma %.6f\n", fitted(m)[1], fitted(m)[nrow(d)], sigma(m)))
# Without the last cell (plate x, sample F): 143 cases, an odd count.
odd <- lmer(diameter ~ 1 + (1 | plate) + (1 | sample), data = d[-nrow(d), ], REML = FALSE)
cat(sprintf("odd_deviance %.6f\n", deviance(odd)))
