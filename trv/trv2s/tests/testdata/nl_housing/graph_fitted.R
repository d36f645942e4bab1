# Linear predictors of every level-1 record in the graph file of the
# housing runs: per equation k, log(p_k / p_3) of nnet::multinom and the
# cumulative logit qlogis(P(sat <= k)) of MASS::polr, each from the fitted
# probabilities of every record; printed per value of the high-contact
# dummy (the only predictor) and summed over the records.  The lines are
# written to expected_graph.txt.  Run: Rscript graph_fitted.R > expected_graph.txt
suppressMessages({library(MASS); library(nnet)})
h <- housing[rep(seq_len(nrow(housing)), housing$Freq), ]
h$sat <- as.integer(h$Sat)
h$cont <- as.integer(h$Cont == "High")
h$unit <- as.integer(interaction(h$Infl, h$Type))
h <- h[order(h$unit, seq_len(nrow(h))), ]
mn <- multinom(relevel(factor(h$sat), ref = "3") ~ cont, data = h, trace = FALSE, reltol = 1e-14)
pm <- fitted(mn)  # columns 3, 1, 2
po <- polr(factor(sat) ~ cont, data = h)
pp <- fitted(po)
cat("# name value (graph_fitted.R)\n")
eta <- list(mn = cbind(log(pm[, "1"] / pm[, "3"]), log(pm[, "2"] / pm[, "3"])),
            ord = cbind(qlogis(pp[, 1]), qlogis(pp[, 1] + pp[, 2])))
for (kind in names(eta)) for (k in 1:2) {
  e <- eta[[kind]][, k]
  for (c in 0:1) cat(sprintf("%s_eta%d_cont%d %.10g\n", kind, k, c, e[h$cont == c][1]))
  cat(sprintf("%s_eta%d_sum %.10g\n", kind, k, sum(e)))
}
