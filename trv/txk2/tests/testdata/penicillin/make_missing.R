# Writes the row and column files of the missing-data MDM test from
# lme4::Penicillin: plate c and sample F have a missing value, so the MDM
# creation deletes that row and that column; prints the values the test
# expects into missing_expected.txt.
#   Rscript make_missing.R   (in this folder)
library(lme4)
library(haven)
data(Penicillin)
d <- Penicillin[order(Penicillin$plate, Penicillin$sample), ]
plates <- levels(d$plate)
samples <- levels(d$sample)
plateno <- as.numeric(seq_along(plates))
plateno[plates == "c"] <- NA
sampno <- as.numeric(seq_along(samples))
sampno[samples == "F"] <- NA

# character IDs (the cells are cellsc.dta) and numeric IDs (cells.dta)
write_dta(data.frame(plate = plates, plateno = plateno, stringsAsFactors = FALSE), "rowsc_na.dta", version = 8)
write_dta(data.frame(sample = samples, sampno = sampno, stringsAsFactors = FALSE), "colsc_na.dta", version = 8)
write_dta(data.frame(plate = seq_along(plates), plateno = plateno), "rows_na.dta", version = 8)
write_dta(data.frame(sample = seq_along(samples), sampno = sampno), "cols_na.dta", version = 8)

kept <- d[d$plate != "c" & d$sample != "F", ]
kept_plates <- plates[plates != "c"]
out <- c(
  sprintf("missing_counts %d %d %d", nrow(kept), length(kept_plates), length(samples) - 1),
  paste("missing_row_ids", paste(match(kept_plates, plates), collapse = " ")),
  paste("missing_plate_means",
        paste(sprintf("%.10f", tapply(kept$diameter, droplevels(kept$plate), mean)), collapse = " ")),
  sprintf("missing_diameter_mean %.10f", mean(kept$diameter))
)
writeLines(out, "missing_expected.txt")
