# Wheeze of children in Steubenville, Ohio (geepack::ohio), every fourth
# child (135 children, 4 ages each; l1.dat, l2.dat) and every sixteenth
# (34 children; l1_16.dat, l2_16.dat): resp, age and smoke per child and
# age.  Writes the level-1 and level-2 files of the MDM templates.
# Run: Rscript make_fixture.R
suppressMessages(library(geepack))
data(ohio)
for (every in c(4, 16)) {
  d <- ohio[ohio$id %% every == 0, ]
  suffix <- if (every == 4) "" else paste0("_", every)
  writeLines(sprintf("%4d%2d%3d%2d", d$id, d$resp, d$age, d$smoke), paste0("l1", suffix, ".dat"))
  writeLines(sprintf("%4d%4.1f", unique(d$id), 1.0), paste0("l2", suffix, ".dat"))
}
