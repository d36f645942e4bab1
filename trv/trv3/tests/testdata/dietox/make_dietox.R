# Writes the dietox fixture of the TRV3S tests from geepack::dietox (861
# weighings of 72 pigs in 21 litters over 12 weeks): level 1 the weighings
# (week, weight), level 2 the pigs (start weight), level 3 the litters; and
# prints the lines of expected.txt: lme4's maximum-likelihood fit of
# weight ~ week + start + (week | litter:pig) + (1 | litter), converged
# tightly and then carried by Newton steps on the profiled deviance (its
# derivatives by central differences): the optimiser, which sees only the
# deviance, leaves the litter variance 7e-7 and the intercept 1.2e-6 short.
#   Rscript make_dietox.R > expected.txt   (in this folder)
suppressMessages(library(lme4))
data(dietox, package = "geepack")
d <- dietox
d$litter <- sprintf("L%02d", as.integer(as.character(d$Litter)))
d$pig <- as.character(d$Pig)
d <- d[order(d$litter, as.integer(d$pig), d$Time), ]
writeLines(sprintf("%s %s %2d %8.4f", d$litter, d$pig, d$Time, d$Weight), "l1.dat")
p <- unique(d[, c("litter", "pig", "Start")])
writeLines(sprintf("%s %s %6.2f", p$litter, p$pig, p$Start), "l2.dat")
writeLines(sprintf("%s 1", unique(d$litter)), "l3.dat")
writeLines(c("#TRV3 MDM CREATION TEMPLATE", "rawdattype:ascii", "l1fname:l1.dat", "l2fname:l2.dat", "l3fname:l3.dat",
             "numl1var:2", "numl2var:1", "numl3var:1", "l1format:(A3,1X,A4,1X,F2.0,1X,F8.4)",
             "l2format:(A3,1X,A4,1X,F6.2)", "l3format:(A3,1X,F1.0)", "l1missing:n", "timeofdeletion:now",
             "mdmname:dietox.mdm", "*begin l1vars", "time", "weight", "*end l1vars", "*begin l2vars", "start",
             "*end l2vars", "*begin l3vars", "one", "*end l3vars"), "dietox.mdmt")
w <- read.table("l1.dat", col.names = c("litter", "pig", "time", "weight"))
s <- read.table("l2.dat", col.names = c("litter", "pig", "start"))
w <- merge(w, s)
f <- lmer(weight ~ time + start + (time | litter:pig) + (1 | litter), w, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12, maxfun = 1e5)))
dev <- update(f, devFunOnly = TRUE)
theta <- getME(f, "theta")
for (k in 1:3) {
  g <- sapply(seq_along(theta), function(i) {
    e <- replace(0 * theta, i, 1e-5)
    (dev(theta + e) - dev(theta - e)) / 2e-5
  })
  theta <- theta - solve(optimHess(theta, dev, control = list(ndeps = rep(1e-4, length(theta)))), g)
}
f <- update(f, start = list(theta = theta), control = lmerControl(optimizer = NULL))
put <- function(name, x) cat(name, sprintf("%.7f", x), "\n")
put("gamma", fixef(f))
v <- VarCorr(f)
put("tau_pi", v[["litter:pig"]][c(1, 2, 4)])
put("tau_beta", v[["litter"]][1])
put("sigma2", sigma(f)^2)
put("deviance", deviance(f))
