# The mediation model on psych's Tal_Or (reaction on pmi and cond, pmi on cond) with
# intercepts, fitted by lavaan with estimator "GLS" and "ULS" and a mean structure; the
# moments of mediation.ks8 (covariances with divisor N - 1, means) are printed as well.
# The model is saturated, so both methods reproduce the moments and give the same estimates.
# mediation.ks8 (matrices) and mediation.spl (sentences) hold the same model.
# Run: Rscript make_expected.R  (writes expected.txt)
suppressMessages(library(lavaan))
suppressMessages(library(psych))
d <- Tal_Or[, c("reaction", "pmi", "cond")]
m <- "pmi ~ 1 + cond\nreaction ~ 1 + pmi + cond"
out <- c(paste("moments", paste(sprintf("%.7f", cov(d)[lower.tri(cov(d), diag = TRUE)]), collapse = " ")),
         paste("means", paste(sprintf("%.7f", colMeans(d)), collapse = " ")))
for (e in c("GLS", "ULS")) {
  pe <- parameterEstimates(sem(m, data = d, estimator = e, meanstructure = TRUE, fixed.x = FALSE))
  est <- function(l, o, r = "") pe$est[pe$lhs == l & pe$op == o & pe$rhs == r]
  # the engine's matrices: BE (reaction on pmi), GA (on cond), PS (packed), ALPHA, KAPPA
  out <- c(out,
           sprintf("%s.be 0 %.8f 0 0", e, est("reaction", "~", "pmi")),
           sprintf("%s.ga %.8f %.8f", e, est("reaction", "~", "cond"), est("pmi", "~", "cond")),
           sprintf("%s.ps %.8f 0 %.8f", e, est("reaction", "~~", "reaction"), est("pmi", "~~", "pmi")),
           sprintf("%s.al %.8f %.8f", e, est("reaction", "~1"), est("pmi", "~1")),
           sprintf("%s.ka %.8f", e, est("cond", "~1")))
}
writeLines(out, "expected.txt")
cat(out, sep = "\n")
