# The fixed-part tables and -2 ln L of the two-level fits in FinalPointCli, at the maxima
# themselves (run: Rscript fixed_part.R > fixed_part_expected.txt; reads the files that
# reference.R writes).
# sleepstudy: Reaction ~ Days with a random intercept by Subject, ML: the deviance profiled on
# the variance ratio (GLS given the ratio), maximised to 1e-13, beside lme4's own fit.
# Demo.twolevel: lavaan's saturated and one-factor-per-level fits polished by Newton steps with
# lavaan's gradient and Hessian; standard errors of the level-2 intercepts from the expected
# information (lavaan's vcov is its inverse over the 200 clusters), z and two-sided P.
suppressMessages({library(lme4); library(lavaan)})
out <- function(name, v) cat(name, sprintf("%.10f", v), "\n")

s <- read.table("sleepstudy.txt", col.names = c("Subject", "Days", "Reaction"))
X <- cbind(1, s$Days); y <- s$Reaction; n <- nrow(s)
groups <- split(seq_len(n), s$Subject)
gls <- function(r) {  # r = tau^2 / sigma^2
  XWX <- matrix(0, 2, 2); XWy <- c(0, 0); ld <- 0
  for (g in groups) {
    W <- solve(diag(length(g)) + r)
    XWX <- XWX + t(X[g, ]) %*% W %*% X[g, ]; XWy <- XWy + t(X[g, ]) %*% W %*% y[g]
    ld <- ld + determinant(diag(length(g)) + r)$modulus
  }
  b <- solve(XWX, XWy); q <- 0
  for (g in groups) q <- q + t(y[g] - X[g, ] %*% b) %*% solve(diag(length(g)) + r) %*% (y[g] - X[g, ] %*% b)
  s2 <- as.numeric(q) / n
  list(b = b, se = sqrt(s2 * diag(solve(XWX))), dev = n * log(2 * pi * s2) + as.numeric(ld) + n)
}
r <- optimize(function(r) gls(r)$dev, c(0.01, 10), tol = 1e-13)$minimum
f <- gls(r)
m <- lmer(Reaction ~ Days + (1 | Subject), data = s, REML = FALSE)
cat("# lme4:", format(fixef(m), digits = 10), format(-2 * as.numeric(logLik(m)), digits = 10), "\n")
out("sleep_est", f$b); out("sleep_se", f$se); out("sleep_z", f$b / f$se)
out("sleep_p", 2 * pnorm(-abs(f$b / f$se))); out("sleep_m2ll", f$dev)

d <- Demo.twolevel
polished <- function(key, model) {
  fit <- sem(model, data = d, cluster = "cluster")
  x <- coef(fit); pt <- parTable(fit)
  for (it in 1:10) {
    pt$est[pt$free > 0] <- x
    at <- sem(pt, data = d, cluster = "cluster", do.fit = FALSE)
    g <- lavTech(at, "gradient")
    if (max(abs(g)) < 1e-14) break
    x <- x - solve(lavTech(at, "hessian"), g)
  }
  cat("# ", key, "largest gradient", max(abs(g)), "\n")
  v <- solve(lavTech(at, "information.expected")) / lavInspect(at, "nclusters")
  i <- which(pt$op == "~1" & pt$level == 2 & pt$lhs %in% paste0("y", 1:4))
  est <- pt$est[i]; se <- sqrt(diag(v))[pt$free[i]]
  out(paste0(key, "_est"), est); out(paste0(key, "_se"), se); out(paste0(key, "_z"), est / se)
  out(paste0(key, "_p"), 2 * pnorm(-abs(est / se))); out(paste0(key, "_m2ll"), -2 * as.numeric(logLik(at)))
}
polished("saturated", 'level: 1
  y1 ~~ y2 + y3 + y4
  y2 ~~ y3 + y4
  y3 ~~ y4
  level: 2
  y1 ~~ y2 + y3 + y4
  y2 ~~ y3 + y4
  y3 ~~ y4')
polished("structural", 'level: 1
  fw =~ y1 + y2 + y3 + y4
  level: 2
  fb =~ y1 + y2 + y3 + y4')
