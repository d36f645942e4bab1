# nlme's Fatigue data (crack length relative to 0.9 inch in 21 test paths, by millions of
# cycles): writes l1.dat (path, log relative length to 10 decimals, cycles) and l2.dat (path and
# its number as a level-2 variable),
# then the full-ML maximum of log length ~ cycles + (cycles | path) from l1.dat as written.
# lme4's default optimiser stops at Tau = diag(0, tau11) (deviance -1133.28); the maximum
# has Tau of rank 1 with a correlation of -1.  It is found on lme4's profiled deviance with
# the relative factor theta = (L11, L21, L22) of Tau / sigma^2: nlminb from 40 random starts
# over the whole space, then again with L22 held at 0; both must agree.  The slope of log L
# along Tau + t w w' (w orthogonal to Tau's column space, t -> 0+) must be negative there.
# Writes expected.txt.  Run: Rscript fatigue.R
suppressMessages({ library(nlme); library(lme4) })
fat <- as.data.frame(Fatigue)
fat$path <- as.integer(as.character(fat$Path))
fat <- fat[order(fat$path, fat$cycles), ]
writeLines(sprintf("%4d %14.10f %5.2f", fat$path, log(fat$relLength), fat$cycles), "l1.dat")
p <- sort(unique(fat$path))
writeLines(sprintf("%4d %4d", p, p), "l2.dat")

d <- read.table("l1.dat", col.names = c("path", "y", "cycles"))
d$path <- factor(d$path)
devfun <- lmer(y ~ cycles + (cycles | path), d, REML = FALSE, devFunOnly = TRUE)
ctrl <- list(eval.max = 1e5, iter.max = 1e5, rel.tol = 1e-15)
set.seed(1)
full <- NULL
for (i in 1:40) {
  o <- nlminb(c(runif(1, 0, 3), rnorm(1, 0, 30), runif(1, 0, 30)), devfun, lower = c(0, -Inf, 0), control = ctrl)
  if (is.null(full) || o$objective < full$objective) full <- o
}
rank1 <- NULL
for (i in 1:40) {
  o <- nlminb(c(runif(1, 0, 3), rnorm(1, 0, 30)), function(p) devfun(c(p, 0)), lower = c(0, -Inf), control = ctrl)
  if (is.null(rank1) || o$objective < rank1$objective) rank1 <- o
}
stopifnot(abs(full$objective - rank1$objective) < 1e-7)
theta <- c(rank1$par, 0)
dev <- devfun(theta)
fit <- lmer(y ~ cycles + (cycles | path), d, REML = FALSE, start = list(theta = theta),
            control = lmerControl(optimizer = NULL))
stopifnot(abs(deviance(fit) - dev) < 1e-9)
s2 <- sigma(fit)^2
L <- matrix(c(theta[1], theta[2], 0, theta[3]), 2)
tau <- s2 * L %*% t(L)
g <- fixef(fit)

# slope of log L into the space, on the exact deviance (sigma^2 and gamma profiled)
dev_at <- function(tau, s2) {
  y <- d$y; X <- cbind(1, d$cycles)
  A <- matrix(0, 2, 2); b <- c(0, 0); logdet <- 0; pieces <- list()
  for (p in levels(d$path)) {
    k <- d$path == p; Z <- cbind(1, d$cycles[k])
    V <- s2 * diag(sum(k)) + Z %*% tau %*% t(Z)
    Vi <- solve(V); logdet <- logdet + determinant(V)$modulus
    A <- A + t(X[k, ]) %*% Vi %*% X[k, ]; b <- b + t(X[k, ]) %*% Vi %*% y[k]
    pieces[[p]] <- list(k = k, Vi = Vi)
  }
  gam <- solve(A, b); q <- 0
  for (pc in pieces) { r <- y[pc$k] - X[pc$k, ] %*% gam; q <- q + t(r) %*% pc$Vi %*% r }
  as.numeric(logdet + q + nrow(d) * log(2 * pi))
}
stopifnot(abs(dev_at(tau, s2) - dev) < 1e-7)
a <- L[, 1]; w <- c(-a[2], a[1]) / sqrt(sum(a^2))
h <- 1e-6 * sum(diag(tau))
along <- function(t) dev_at(tau + t * w %*% t(w), s2)
slope <- -0.5 * (-3 * dev + 4 * along(h) - along(2 * h)) / (2 * h)
stopifnot(slope < 0)

out <- c("# name value (fatigue.R); ml_slope: d log L / dt along Tau + t w w' at t = 0+",
         sprintf("%s %.12g", c("ml_deviance", "ml_g00", "ml_g10", "ml_tau00", "ml_tau10", "ml_tau11", "ml_sigma2",
                               "ml_slope", "default_deviance"),
                 c(dev, g[1], g[2], tau[1, 1], tau[2, 1], tau[2, 2], s2, slope,
                   deviance(suppressMessages(lmer(y ~ cycles + (cycles | path), d, REML = FALSE))))))
writeLines(out, "expected.txt")
