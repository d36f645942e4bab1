# Writes the dietox fixture of the TRVN tests from geepack::dietox (72 pigs in
# 21 litters weighed in 12 weeks; three pigs miss week 12): the level-1 and
# level-2 files of the two-level template dietox.mdmt (pig ID, weight, week
# and the 12 week indicators) and the level-1, level-2 (the pig's start
# weight) and level-3 files of the three-level template dietox3.mdmt (litter
# ID first).
#   Rscript make_dietox.R   (in this folder; reference.R prints the numbers)
data(dietox, package = "geepack")
d <- dietox[order(as.integer(as.character(dietox$Pig)), dietox$Time), ]
pig <- as.character(d$Pig)
litter <- sprintf("L%02d", as.integer(as.character(d$Litter)))
ind <- sapply(1:12, function(k) as.integer(d$Time == k))
rows <- sprintf("%8.4f %2d %s", d$Weight, d$Time, apply(ind, 1, paste, collapse = " "))
writeLines(paste(pig, rows), "l1.dat")
writeLines(sprintf("%s 1", unique(pig)), "l2.dat")
o <- order(litter, as.integer(pig), d$Time)
writeLines(paste(litter[o], pig[o], rows[o]), "l1_3.dat")
u <- unique(data.frame(litter = litter[o], pig = pig[o], start = d$Start[o]))
writeLines(sprintf("%s %s %6.2f", u$litter, u$pig, u$start), "l2_3.dat")
writeLines(sprintf("%s 1", unique(u$litter)), "l3.dat")
occ <- paste0("W", 1:12)
fmt <- paste0("F8.4,1X,F2.0", strrep(",1X,F1.0", 12), ")")
l1vars <- c("*begin l1vars", "WEIGHT", "TIME", occ, "*end l1vars")
indic <- c("*begin indicvars", occ, "*end indicvars")
writeLines(c("#TRVN MDM CREATION TEMPLATE", "rawdattype:ascii", "l1fname:l1.dat", "l2fname:l2.dat",
             "numl1var:14", "numl2var:1", paste0("l1format:(A4,1X,", fmt), "l2format:(A4,1X,F1.0)",
             "mdmname:dietox.mdm", l1vars, "*begin l2vars", "ONE", "*end l2vars", indic), "dietox.mdmt")
writeLines(c("#TRVN2 MDM CREATION TEMPLATE", "rawdattype:ascii", "l1fname:l1_3.dat", "l2fname:l2_3.dat",
             "l3fname:l3.dat", "numl1var:14", "numl2var:1", "numl3var:1", paste0("l1format:(A3,1X,A4,1X,", fmt),
             "l2format:(A3,1X,A4,1X,F6.2)", "l3format:(A3,1X,F1.0)", "mdmname:dietox3.mdm", l1vars,
             "*begin l2vars", "START", "*end l2vars",
             "*begin l3vars", "UNIT", "*end l3vars", indic), "dietox3.mdmt")
