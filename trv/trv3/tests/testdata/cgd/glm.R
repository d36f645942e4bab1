# survival::cgd (infections of patients within centres; gw1.dat the records, gw2.dat the
# patients, gw3.dat the centres): the Bernoulli model of status with random intercepts for
# patients and centres has its maximum, and PQL its fixed point, where both variances are 0
# (glmer and glmmPQL find them there), which is the logistic regression.  Lines "name value ...".
g1 <- read.fwf("gw1.dat", c(3, 5, 3, 12, 12, 3, 8, 8, 8),
               col.names = c("cen", "id", "status", "dur", "ldur", "enum", "w1", "w1k", "w1one"))
g2 <- read.fwf("gw2.dat", c(3, 5, 3, 5, 3, 3, 8, 8, 8),
               col.names = c("cen", "id", "trt", "age", "fem", "propylac", "w2", "w2k", "w2one"))
g <- merge(g1, g2)
m <- glm(status ~ trt + ldur, family = binomial, data = g)
out <- function(name, x) cat(name, sprintf("%.9f", x), "\n")
out("bernoulli_gamma", coef(m))  # G000 (intercept), G010 (trt), G100 (ldur)
out("bernoulli_se", sqrt(diag(vcov(m))))
out("bernoulli_deviance", -2 * as.numeric(logLik(m)))
# glmer(status ~ trt + ldur + (1 | cen/id), binomial) gives both variances 0 and these estimates.
