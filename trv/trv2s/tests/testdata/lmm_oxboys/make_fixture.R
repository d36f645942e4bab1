# Heights of 26 boys at nine ages (nlme::Oxboys): writes the raw files and
# MDM templates of the fixture and the reference values of
# lme4::lmer(height ~ age + (age | Subject)) by REML: fitted values and
# residuals, random effects and coefficients, gamma and its covariance.
# Three copies of the heights with N(0, 0.5^2) noise give the combined
# gammas and standard errors of a multiple-imputation series.
# Run: Rscript make_fixture.R
suppressMessages({library(nlme); library(lme4)})
d <- as.data.frame(Oxboys)
d$id <- as.integer(as.character(d$Subject))
d <- d[order(d$id, d$Occasion), ]
set.seed(20261214)
h <- sapply(1:3, function(k) round(d$height + rnorm(nrow(d), 0, 0.5), 2))
writeLines(sprintf("%4d%8.2f%8.4f%8.2f%8.2f%8.2f", d$id, d$height, d$age, h[, 1], h[, 2], h[, 3]), "l1.dat")
for (k in 1:3) writeLines(sprintf("%4d%8.2f%8.4f", d$id, h[, k], d$age), sprintf("mi%d.dat", k))
writeLines(sprintf("%4d%4.1f", sort(unique(d$id)), 1.0), "l2.dat")
template <- function(file, l1, vars, format, mdm) {
  writeLines(c("#TRV2 MDM CREATION TEMPLATE", "rawdattype:ascii", "vknown:n", "growthmodel:n",
               sprintf("numl1var:%d", length(vars)), "numl2var:1", sprintf("l1fname:%s", l1),
               "l2fname:l2.dat", sprintf("l1format:%s", format), "l2format:(A4,F4.1)", "l1missing:n",
               "timeofdeletion:now", sprintf("mdmname:%s", mdm), "*begin l1vars", vars, "*end l1vars",
               "*begin l2vars", "one", "*end l2vars"), file)
}
template("ox.mdmt", "l1.dat", c("height", "age", "h1", "h2", "h3"), "(A4,F8.2,F8.4,3F8.2)", "ox.mdm")
for (k in 1:3) template(sprintf("mi%d.mdmt", k), sprintf("mi%d.dat", k), c("height", "age"), "(A4,F8.2,F8.4)",
                        sprintf("mi%d.mdm", k))

out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.12g", name, value))
ctl <- lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5))
fit <- lmer(height ~ age + (age | id), data = d, REML = TRUE, control = ctl)
f <- fitted(fit); r <- resid(fit)
for (i in seq_along(f)) { put(sprintf("fit_%d", i), f[i]); put(sprintf("res_%d", i), r[i]) }
re <- ranef(fit)$id; co <- coef(fit)$id
for (j in seq_len(nrow(re))) {
  put(sprintf("eb0_%d", j), re[j, 1]); put(sprintf("eb1_%d", j), re[j, 2])
  put(sprintf("ec0_%d", j), co[j, 1]); put(sprintf("ec1_%d", j), co[j, 2])
}
g <- fixef(fit); V <- as.matrix(vcov(fit))
put("gamma0", g[1]); put("gamma1", g[2])
put("v00", V[1, 1]); put("v01", V[1, 2]); put("v11", V[2, 2])
put("sigma2", sigma(fit)^2)
put("age_mean", mean(d$age)); put("age_max", max(d$age)); put("age_min", min(d$age))
put("records", nrow(d))
# Rubin's rules over the three noisy copies.
gs <- list(); ws <- list()
for (k in 1:3) {
  dk <- d; dk$height <- h[, k]
  fk <- lmer(height ~ age + (age | id), data = dk, REML = TRUE, control = ctl)
  gs[[k]] <- fixef(fk); ws[[k]] <- as.matrix(vcov(fk))
}
G <- do.call(rbind, gs)
W <- Reduce(`+`, ws) / 3
B <- cov(G)
se <- sqrt(diag(W) + (1 + 1 / 3) * diag(B))
put("mi_gamma0", mean(G[, 1])); put("mi_gamma1", mean(G[, 2]))
put("mi_se0", se[1]); put("mi_se1", se[2])
writeLines(out, "expected.txt")
