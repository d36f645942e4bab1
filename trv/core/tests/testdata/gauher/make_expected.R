# The 20-point Gauss-Hermite rule (weight exp(-x^2)) from statmod, nodes in
# decreasing order, for the quadrature test.  Run: Rscript make_expected.R
suppressMessages(library(statmod))
q <- gauss.quad(20, "hermite")
o <- order(q$nodes, decreasing = TRUE)
writeLines(c("# node weight (statmod::gauss.quad(20, \"hermite\"), decreasing nodes)",
             sprintf("%.17g %.17g", q$nodes[o], q$weights[o])), "hermite20.txt")
