# R's DNase (datasets): the optical density of eleven ELISA runs against the logarithm of the
# DNase concentration (six decimals) plus 3, as "obs run lconc dens" (runs numbered by their labels).
d <- datasets::DNase
d$run <- as.integer(as.character(d$Run))
d <- d[order(d$run, seq_len(nrow(d))), ]
write.table(data.frame(seq_len(nrow(d)), d$run, round(log(d$conc), 6) + 3, d$density), "dnase.dat",
            row.names = FALSE, col.names = FALSE)
