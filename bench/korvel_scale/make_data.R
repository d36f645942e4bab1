# Writes, in the folder given, n cases of nine indicators of three correlated factors (four
# decimals): ml.dat complete, fiml.dat with each value missing with probability 0.2 (coded -9;
# a case missing every value keeps its first), and the command files ml.ks8 (ML, Wishart) and
# fiml.ks8 (full-information ML, MI=-9) of the CFA with the first loading of each factor fixed
# at 1. Then fits the same models with lavaan on the data frames in this process, the data made
# and the package loaded first: cfa(likelihood = "wishart") and cfa(missing = "ml"), one untimed
# warm-up fit each, then the median processor time (user and system) of the timed fits. Prints
# "lavaan-ml: SECONDS", "lavaan-fiml: SECONDS" and every free estimate of both fits
# ("ml f1=~v2 0.79", "fiml ...").
# Usage: Rscript make_data.R folder [cases] [fits]
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]
n <- if (length(args) > 1) as.integer(args[2]) else 1000000
fits <- if (length(args) > 2) as.integer(args[3]) else 3
set.seed(20261217)
phi <- matrix(c(1, .45, .3, .45, 1, .45, .3, .45, 1), 3)
eta <- matrix(rnorm(n * 3), n) %*% chol(phi)
loading <- c(1, .8, .7, 1, .9, .6, 1, 1.1, .8)
x <- eta[, rep(1:3, each = 3)] * rep(loading, each = n) + matrix(rnorm(n * 9, sd = .7), n)
x <- round(x, 4)
names <- sprintf("v%d", 1:9)
colnames(x) <- names
write_data <- function(m, file) {
  text <- formatC(m, format = "f", digits = 4)
  text[is.na(m)] <- "-9"
  writeLines(do.call(paste, as.data.frame(text)), file.path(dir, file))
}
write_data(x, "ml.dat")
gone <- matrix(runif(n * 9) < 0.2, n)
gone[rowSums(gone) == 9, 1] <- FALSE
xm <- x
xm[gone] <- NA
write_data(xm, "fiml.dat")
command <- function(title, da, file) c(
  title, da, "LA", paste(names, collapse = " "), paste0("RA FI=", file),
  "MO NX=9 NK=3 LX=FU,FI PH=SY,FR TD=DI,FR", "LK", "f1 f2 f3",
  "FR LX(2,1) LX(3,1) LX(5,2) LX(6,2) LX(8,3) LX(9,3)", "VA 1 LX(1,1) LX(4,2) LX(7,3)", "OU ND=5")
writeLines(command(sprintf("CFA of nine indicators, %d complete cases", n), "DA NI=9 MA=CM", "ml.dat"),
           file.path(dir, "ml.ks8"))
writeLines(command(sprintf("CFA of nine indicators, %d cases, values missing", n), "DA NI=9 MA=CM MI=-9",
                   "fiml.dat"), file.path(dir, "fiml.ks8"))

suppressMessages(library(lavaan))
model <- "f1 =~ v1 + v2 + v3\n f2 =~ v4 + v5 + v6\n f3 =~ v7 + v8 + v9"
d <- as.data.frame(x)
dm <- as.data.frame(xm)
timed <- function(fit) {
  m <- fit()
  seconds <- sapply(seq_len(fits), function(i) {
    t <- proc.time()
    m <<- fit()
    t <- proc.time() - t
    t[["user.self"]] + t[["sys.self"]]
  })
  list(model = m, seconds = median(seconds))
}
ml <- timed(function() cfa(model, data = d, likelihood = "wishart"))
fiml <- timed(function() cfa(model, data = dm, missing = "ml"))
cat(sprintf("lavaan-ml: %.4f\n", ml$seconds))
cat(sprintf("lavaan-fiml: %.4f\n", fiml$seconds))
for (fit in c("ml", "fiml")) {
  est <- coef(get(fit)$model)
  est <- est[grepl("=~|~~", names(est))]
  cat(sprintf("%s %s %.10g\n", fit, gsub(" ", "", names(est)), est), sep = "")
}
