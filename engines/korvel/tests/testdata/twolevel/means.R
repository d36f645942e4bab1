# The two-level fits with a mean structure in FinalPointCli (run: Rscript means.R >
# means_expected.txt; reads demo_twolevel.txt). Demo.twolevel with 5, 3.5, 3 and 0.5 added to
# y1..y4; one factor on each level, the between factor with a free mean and the level-2
# intercepts fixed at 0, so the intercepts are the loadings times that mean. lavaan's fits
# polished by Newton steps with its gradient and Hessian; standard errors of the free
# parameters from the expected information (lavaan's vcov is its inverse over the 200
# clusters); the level-2 intercepts with their GLS standard errors at the fitted matrices
# (the inverse of the sum over clusters of n_j (Sigma_W + n_j Sigma_B)^-1), z and two-sided P.
suppressMessages(library(lavaan))
out <- function(name, v) cat(name, sprintf("%.10f", v), "\n")
d <- read.table("demo_twolevel.txt", col.names = c("cluster", "y1", "y2", "y3", "y4", "w1"))
shift <- c(5, 3.5, 3, 0.5)
for (k in 1:4) d[[paste0("y", k)]] <- d[[paste0("y", k)]] + shift[k]
y <- paste0("y", 1:4)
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
  cat("#", key, "largest gradient", max(abs(g)), "\n")
  v <- solve(lavTech(at, "information.expected")) / lavInspect(at, "nclusters")
  f <- pt$free > 0
  for (i in which(f)) out(paste0(key, "_", pt$lhs[i], pt$op[i], pt$rhs[i], "_", pt$level[i]),
                          c(pt$est[i], sqrt(v[pt$free[i], pt$free[i]])))
  imp <- lavInspect(at, "implied")
  sw <- imp$within$cov[y, y]; sb <- imp$cluster$cov[y, y]; mu <- imp$cluster$mean[y]
  se <- sqrt(diag(solve(Reduce(`+`, lapply(table(d$cluster), function(n) n * solve(sw + n * sb))))))
  out(paste0(key, "_est"), mu); out(paste0(key, "_se"), se); out(paste0(key, "_z"), mu / se)
  out(paste0(key, "_p"), 2 * pnorm(-abs(mu / se))); out(paste0(key, "_m2ll"), -2 * as.numeric(logLik(at)))
}
polished("means_saturated", 'level: 1
  y1 ~~ y2 + y3 + y4
  y2 ~~ y3 + y4
  y3 ~~ y4
  level: 2
  y1 ~~ y2 + y3 + y4
  y2 ~~ y3 + y4
  y3 ~~ y4')
polished("means_structural", 'level: 1
  fw =~ y1 + y2 + y3 + y4
  level: 2
  fb =~ y1 + y2 + y3 + y4
  y1 ~ 0*1
  y2 ~ 0*1
  y3 ~ 0*1
  y4 ~ 0*1
  fb ~ 1')
