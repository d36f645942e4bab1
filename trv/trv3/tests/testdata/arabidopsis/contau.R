# lme4's Arabidopsis: y = log(1 + total.fruits), plants (level 1) of genotypes (level 2) within
# populations (level 3); NUTR (nutrient 8), CLIP (clipped), RACK2 (rack 2); a random intercept per
# genotype, a random intercept and CLIP slope per population.  Writes a1.dat, a2.dat and a3.dat,
# then prints the maximum of the likelihood (ML) with the population intercept's variance held
# equal to the CLIP slope's (CONTAU3:1,3), from lme4's deviance function over the relative
# Cholesky factor under that constraint: lines "name value ...".
suppressMessages(library(lme4))
d <- Arabidopsis
d$y <- log(1 + d$total.fruits)
d$nutr <- as.integer(d$nutrient == 8)
d$clip <- as.integer(d$amd == "clipped")
d$rack2 <- as.integer(d$rack == 2)
d$p <- as.integer(d$popu)
d <- d[order(d$p, d$gen), ]
cat(sprintf("%3d%4d%12.8f%2d%2d%2d\n", d$p, d$gen, d$y, d$nutr, d$clip, d$rack2), sep = "", file = "a1.dat")
g <- unique(d[, c("p", "gen")])
cat(sprintf("%3d%4d 1\n", g$p, g$gen), sep = "", file = "a2.dat")
cat(sprintf("%3d 1\n", sort(unique(d$p))), sep = "", file = "a3.dat")
formula <- y ~ nutr + clip + rack2 + (1 | popu:gen) + (1 + clip | popu)
f <- lmer(formula, d, REML = FALSE, devFunOnly = TRUE)
# theta = (genotype, L11, L21, L22) relative to sigma; L11^2 = L21^2 + L22^2
theta <- function(q) c(q[1], q[2], q[2] * cos(q[3]), q[2] * sin(q[3]))
best <- NULL
for (phi in seq(-3, 3, by = 0.5)) {
  o <- nlminb(c(0.1, 0.3, phi), function(q) f(theta(q)), lower = c(0, 0, -pi), upper = c(Inf, Inf, pi),
              control = list(rel.tol = 1e-14, eval.max = 5000, iter.max = 5000))
  if (is.null(best) || o$objective < best$objective) best <- o
}
th <- theta(best$par)
m <- lmer(formula, d, REML = FALSE, start = list(theta = th), control = lmerControl(optimizer = NULL))
s2 <- sigma(m)^2
L <- matrix(c(th[2], th[3], 0, th[4]), 2)
out <- function(name, x) cat(name, sprintf("%.9f", x), "\n")
out("tied_deviance", best$objective)
out("tied_sigma2", s2)
out("tied_tau_pi", th[1]^2 * s2)
out("tied_tau_beta", (tcrossprod(L) * s2)[c(1, 2, 4)])
out("tied_gamma", fixef(m))
