# The data of the final-point fixtures (made once; kept beside them):
#   ca.dat: 80 school districts (test score, pupils per teacher, income in $1000, students);
#   cps.dat, cps_singular.dat: 534 workers (wage, education, experience, age) with experience
#   = age - education - 6 in every case (cps_singular.dat) or in every case but one (cps.dat);
#   wls1.cm, wls1.acm: the covariance matrix of ca.dat (str, testscr, income, students) and the
#   distribution-free estimate of the asymptotic covariance matrix of its packed elements
#   (Gamma = m4 - s s', by rows of the lower triangle); wls2: the same with income times 1000
#   and students times 10^4.
set.seed(129)
n <- 80
students <- round(exp(runif(n, log(100), log(27000))))
income <- round(runif(n, 5, 55), 3)
str <- round(17 + 1.2e-4 * students + rnorm(n, 0, 1.5), 2)
testscr <- round(690 - 1.1 * str + 1.6 * income - 8e-4 * students + rnorm(n, 0, 12), 1)
write.table(data.frame(testscr, str, income, students), "ca.dat", row.names = FALSE, col.names = FALSE)

set.seed(6)
n <- 534
educ <- sample(6:18, n, replace = TRUE)
age <- pmax(educ + 6 + sample(0:45, n, replace = TRUE), 18)
exper <- age - educ - 6
wage <- pmax(round(-4 + 0.9 * educ + 0.12 * exper + rnorm(n, 0, 4), 2), 1)
d <- data.frame(wage, educ, exper, age)
write.table(d, "cps_singular.dat", row.names = FALSE, col.names = FALSE)
d$exper[1] <- d$exper[1] + 5
write.table(d, "cps.dat", row.names = FALSE, col.names = FALSE)

adf <- function(d) {
  p <- ncol(d)
  z <- scale(d, scale = FALSE)
  idx <- which(lower.tri(diag(p), diag = TRUE), arr.ind = TRUE)
  idx <- idx[order(idx[, 1], idx[, 2]), ]
  m <- sapply(seq_len(nrow(idx)), function(k) z[, idx[k, 1]] * z[, idx[k, 2]])
  list(S = cov(d), G = crossprod(sweep(m, 2, colMeans(m))) / nrow(d))
}
emit <- function(d, stem) {
  a <- adf(d)
  p <- ncol(d)
  writeLines(sapply(1:p, function(i) paste(sprintf("%.17g", a$S[i, 1:i]), collapse = " ")), paste0(stem, ".cm"))
  v <- unlist(lapply(1:nrow(a$G), function(i) a$G[i, 1:i]))
  rows <- sapply(seq(1, length(v), by = 3),
                 function(k) paste(sprintf("%26.17E", v[k:min(k + 2, length(v))]), collapse = ""))
  writeLines(c("(3D26.17)", rows), paste0(stem, ".acm"))
}
ca <- read.table("ca.dat", col.names = c("testscr", "str", "income", "students"))[, c(2, 1, 3, 4)]
emit(ca, "wls1")
ca$income <- ca$income * 1e3
ca$students <- ca$students * 1e4
emit(ca, "wls2")
