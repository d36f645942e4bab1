# Reference values of the model comparison, RMSEA, contrast and effect-size tests.
# Run from this folder: Rscript reference.R
suppressMessages({library(lme4); library(nlme)})

# two problems on sleepstudy: random intercept, then random intercept and slope (ML fits)
m0 <- lmer(Reaction ~ Days + (1 | Subject), sleepstudy, REML = FALSE)
m1 <- lmer(Reaction ~ Days + (Days | Subject), sleepstudy, REML = FALSE)
a <- anova(m0, m1)
cat(sprintf("deviances %.4f (%d) %.4f (%d) chisq %.4f df %d p %.5f\n",
            deviance(m1), attr(logLik(m1), "df"), deviance(m0), attr(logLik(m0), "df"),
            a$Chisq[2], a$Df[2], a[["Pr(>Chisq)"]][2]))

# contrasts of sleep.con on the random-intercept-and-slope model, with the covariance
# (sum X'V^-1 X)^-1 at the ML estimates of a tightly converged fit
m1 <- lmer(Reaction ~ Days + (Days | Subject), sleepstudy, REML = FALSE,
           control = lmerControl(optCtrl = list(rhoend = 1e-12, maxfun = 1e5)))
G <- as.matrix(VarCorr(m1)$Subject); s2 <- sigma(m1)^2
A <- matrix(0, 2, 2); Xy <- c(0, 0)
for (g in split(sleepstudy, sleepstudy$Subject)) {
  X <- cbind(1, g$Days); Vi <- solve(X %*% G %*% t(X) + s2 * diag(nrow(X)))
  A <- A + t(X) %*% Vi %*% X; Xy <- Xy + t(X) %*% Vi %*% g$Reaction }
V <- solve(A); b <- drop(V %*% Xy)
wald <- function(C) { C <- matrix(C, ncol = 2, byrow = TRUE); cb <- C %*% b
  drop(t(cb) %*% solve(C %*% V %*% t(C)) %*% cb) }
cat(sprintf("contrasts %.3f %.3f %.3f\n", wald(c(0, 1)), wald(c(1, 10)), wald(c(1, 0, 0, 1))))

# Orthodont against the saturated four-occasion model: -2lnL = N(4 ln 2pi + ln|S| + 4)
o <- Orthodont
w <- reshape(data.frame(sid = o$Subject, age = o$age, d = o$distance), idvar = "sid",
             timevar = "age", direction = "wide")
Y <- as.matrix(w[, -1]); N <- nrow(Y)
S <- cov(Y) * (N - 1) / N
dsat <- N * (4 * log(2 * pi) + log(det(S)) + 4)
mo <- lmer(distance ~ age + (age | Subject), o, REML = FALSE)
chisq <- deviance(mo) - dsat; df <- 14 - attr(logLik(mo), "df")
lo <- function(p) if (pchisq(chisq, df) < p) 0 else
  uniroot(function(l) pchisq(chisq, df, ncp = l) - p, c(0, 200), tol = 1e-10)$root
cat(sprintf("saturated %.6f chisq %.4f df %d p %.5f rmsea %.4f (%.4f ; %.4f)\n", dsat, chisq, df,
            1 - pchisq(chisq, df), sqrt(max(0, (chisq - df) / N) / df),
            sqrt(lo(0.975) / N / df), sqrt(lo(0.025) / N / df)))

# effect sizes of Orthodont with a random intercept: t^2 = (b/se)^2, DF 108 - 1 and 27 - 1
mi <- lmer(distance ~ age + (1 | Subject), o, REML = FALSE)
t2 <- (fixef(mi) / sqrt(diag(as.matrix(vcov(mi)))))^2
cat(sprintf("effects age %.5f %.5f one %.5f %.5f\n", t2[2], sqrt(t2[2] / (t2[2] + 107)),
            t2[1], sqrt(t2[1] / (t2[1] + 26))))
