# Headaches of every third patient of carData::KosteckiDillon (migraine diaries): l1.dat
# (patient, headache 0/1, day of study), l2.dat (patient, aura, mixed: the headache type against
# no aura) and the template.  The reference, adaptive quadrature with 7 nodes of
# headache ~ day (grand-mean centred) + aura + mixed + (1 | patient), is agq7.py (glmer's nAGQ = 7
# fit agrees with it to about 3e-6, its optimiser's accuracy).
# Run: Rscript make_fixture.R
suppressMessages(library(carData))
d <- KosteckiDillon
d <- d[d$id %% 3 == 1, ]
d <- d[order(d$id, d$dos), ]
d$y <- as.integer(d$headache == "yes")
d$aura <- as.integer(d$hatype == "Aura"); d$mixed <- as.integer(d$hatype == "Mixed")
writeLines(sprintf("%03d%2d%12.4f", d$id, d$y, d$dos), "l1.dat")
p <- d[!duplicated(d$id), ]
writeLines(sprintf("%03d%2d%2d", p$id, p$aura, p$mixed), "l2.dat")
writeLines(c("#TRV2 MDM CREATION TEMPLATE", "rawdattype:ascii", "vknown:n", "growthmodel:n", "numl1var:2", "numl2var:2",
             "l1fname:l1.dat", "l2fname:l2.dat", "l1format:(A3,F2.0,F12.4)", "l2format:(A3,F2.0,F2.0)",
             "l1missing:n", "timeofdeletion:now", "mdmname:headache.mdm", "*begin l1vars", "y", "day", "*end l1vars",
             "*begin l2vars", "aura", "mixed", "*end l2vars"), "headache.mdmt")
