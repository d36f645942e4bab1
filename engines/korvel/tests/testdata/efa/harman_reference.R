# Writes Harman.political.km and Harman.Burt.km (psych's correlation matrices, lower triangles by
# rows) and the references of the FA lines of efa_cli_test.cpp: factanal's fits of two and
# three factors of Harman.political (N = 147) from its own start and from 40 random starts
# (lower bound of the uniquenesses 0.005), the lowest minimum's fit value F, (N - 1) F and
# uniquenesses; and the smallest eigenvalue of Harman.Burt, which is not positive definite.
suppressMessages(library(psych))
tri <- function(r, file) writeLines(sapply(1:nrow(r), function(i) paste(format(r[i, 1:i]), collapse = " ")), file)
tri(Harman.political, "Harman.political.km")
tri(Harman.Burt, "Harman.Burt.km")
n <- 147
for (k in 2:3) {
  best <- NULL
  own <- try(factanal(covmat = Harman.political, factors = k, n.obs = n, control = list(opt = list(factr = 1))), silent = TRUE)
  if (!inherits(own, "try-error")) cat(k, "factors from factanal's start: F", sprintf("%.7f", own$criteria["objective"]), "\n")
  set.seed(1)
  for (i in 1:40) {
    f <- try(factanal(covmat = Harman.political, factors = k, n.obs = n, start = runif(8, 0.005, 1),
                      control = list(opt = list(factr = 1))), silent = TRUE)
    if (!inherits(f, "try-error") && (is.null(best) || f$criteria["objective"] < best$criteria["objective"])) best <- f
  }
  F <- best$criteria["objective"]
  cat(k, "factors, lowest of 40 starts: F", sprintf("%.7f", F), "(N - 1) F", sprintf("%.4f", (n - 1) * F), "\n")
  cat("  uniquenesses", sprintf("%.5f", best$uniquenesses), "\n")
}
cat("Harman.Burt smallest eigenvalue", sprintf("%.4f", min(eigen(Harman.Burt)$values)), "\n")
