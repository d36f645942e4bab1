# Writes the laborsupply fixture of the TRVN tests from plm::LaborSupply (532
# men over the ten years 1979 to 1988): the level-1 file (person ID, log
# hours, t = year - 1979, number of children and the ten year indicators),
# the level-2 file and the template laborsupply.mdmt.
#   Rscript make_laborsupply.R   (in this folder; reference.R prints the numbers)
data(LaborSupply, package = "plm")
d <- LaborSupply[order(LaborSupply$id, LaborSupply$year), ]
t <- d$year - 1979
ind <- sapply(0:9, function(k) as.integer(t == k))
writeLines(sprintf("%03d %6.3f %1d %1d %s", d$id, d$lnhr, t, d$kids, apply(ind, 1, paste, collapse = " ")), "l1.dat")
writeLines(sprintf("%03d 1", unique(d$id)), "l2.dat")
occ <- paste0("Y", 0:9)
writeLines(c("#TRVN MDM CREATION TEMPLATE", "rawdattype:ascii", "l1fname:l1.dat", "l2fname:l2.dat",
             "numl1var:13", "numl2var:1", paste0("l1format:(A3,1X,F6.3,1X,F1.0,1X,F1.0", strrep(",1X,F1.0", 10), ")"),
             "l2format:(A3,1X,F1.0)", "mdmname:labor.mdm", "*begin l1vars", "LNHR", "T", "KIDS", occ,
             "*end l1vars", "*begin l2vars", "ONE", "*end l2vars", "*begin indicvars", occ, "*end indicvars"),
           "laborsupply.mdmt")
