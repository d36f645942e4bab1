# Writes the CO2 fixture of the TRVN tests from R's datasets::CO2 (12 plants,
# CO2 uptake at 7 ambient concentrations: 84 records, seven occasions).
# LC is log(concentration); the models centre it on its grand mean.
#   Two levels (TRVN): plants, with QUEBEC and CHILLED at level 2.
#   Three levels (TRVN2): plants within the four Type x Treatment groups.
#   Rscript make_co2.R   (in this folder)
d <- as.data.frame(CO2)
d$id <- as.character(d$Plant)
d$grp <- paste0(substr(as.character(d$Type), 1, 1), ifelse(d$Treatment == "chilled", "C", "N"))
d <- d[order(d$grp, d$id, d$conc), ]
concs <- sort(unique(d$conc))
ind <- sapply(concs, function(k) as.integer(d$conc == k))
l1 <- sprintf("%s %4.1f %12.10f %s", d$id, d$uptake, log(d$conc), apply(ind, 1, paste, collapse = " "))
p <- unique(d[, c("grp", "id", "Type", "Treatment")])
quebec <- as.integer(p$Type == "Quebec")
chilled <- as.integer(p$Treatment == "chilled")
# Two levels: the plants in the order of their IDs.
o <- order(p$id)
two <- d[order(d$id, d$conc), ]
ind2 <- sapply(concs, function(k) as.integer(two$conc == k))
writeLines(sprintf("%s %4.1f %12.10f %s", two$id, two$uptake, log(two$conc), apply(ind2, 1, paste, collapse = " ")),
           "l1.dat")
writeLines(sprintf("%s %d %d", p$id[o], quebec[o], chilled[o]), "l2.dat")
occ <- paste0("C", seq_along(concs))
fmt1 <- paste0("l1format:(A3,1X,F4.1,1X,F12.10", strrep(",1X,F1.0", length(concs)), ")")
writeLines(c("#TRVN MDM CREATION TEMPLATE", "rawdattype:ascii", "l1fname:l1.dat", "l2fname:l2.dat",
             "numl1var:9", "numl2var:2", fmt1, "l2format:(A3,1X,F1.0,1X,F1.0)", "mdmname:co2.mdm",
             "*begin l1vars", "UP", "LC", occ, "*end l1vars", "*begin l2vars", "QUEBEC", "CHILLED", "*end l2vars",
             "*begin indicvars", occ, "*end indicvars"), "co2.mdmt")
# Three levels: the level-3 ID (the group) before the plant's.
writeLines(sprintf("%s %s %4.1f %12.10f %s", d$grp, d$id, d$uptake, log(d$conc),
                   apply(ind, 1, paste, collapse = " ")), "l1_3.dat")
writeLines(sprintf("%s %s %d %d", p$grp, p$id, quebec, chilled), "l2_3.dat")
g <- sort(unique(d$grp))
writeLines(sprintf("%s %d", g, as.integer(substr(g, 1, 1) == "Q")), "l3.dat")
writeLines(c("#TRVN2 MDM CREATION TEMPLATE", "rawdattype:ascii", "l1fname:l1_3.dat", "l2fname:l2_3.dat",
             "l3fname:l3.dat", "numl1var:9", "numl2var:2", "numl3var:1",
             paste0("l1format:(A2,1X,A3,1X,F4.1,1X,F12.10", strrep(",1X,F1.0", length(concs)), ")"),
             "l2format:(A2,1X,A3,1X,F1.0,1X,F1.0)", "l3format:(A2,1X,F1.0)", "mdmname:co2_3.mdm",
             "*begin l1vars", "UP", "LC", occ, "*end l1vars", "*begin l2vars", "QUEBEC", "CHILLED", "*end l2vars",
             "*begin l3vars", "QUEBEC3", "*end l3vars", "*begin indicvars", occ, "*end indicvars"), "co2_3.mdmt")
