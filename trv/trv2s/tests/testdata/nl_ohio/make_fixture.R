# Wheeze of children in Steubenville, Ohio (geepack::ohio), every fourth
# child (135 children, 4 ages each): resp ~ age + smoke with a random
# intercept per child.  Writes the level-1 and level-2 files of the MDM
# template.  Run: Rscript make_fixture.R
suppressMessages(library(geepack))
data(ohio)
d <- ohio[ohio$id %% 4 == 0, ]
writeLines(sprintf("%4d%2d%3d%2d", d$id, d$resp, d$age, d$smoke), "l1.dat")
writeLines(sprintf("%4d%4.1f", unique(d$id), 1.0), "l2.dat")
