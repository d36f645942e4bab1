# write_mdm: a three-level MDM file (format of TRV3S) from data in R.
name_field <- function(x) {
  s <- formatC(toupper(x), width = 8); s <- formatC(s, width = -12)
  c(charToRaw(s), as.raw(0))
}
id_field <- function(x) c(charToRaw(formatC(toupper(x), width = 12)), as.raw(0))
path_field <- function(x) c(charToRaw(x), as.raw(rep(0, 260 - nchar(x))))

write_mdm <- function(file, l1, l2, l3, y1, unit2, unit3, d2, d3, numeric_ids) {
  # y1: N x n1 data; unit2 / unit3: per record level-2 / level-3 unit ID (sorted);
  # d2: per level-2 unit data (J x n2), d3: per level-3 unit data (K x n3)
  con <- file(file, "wb"); on.exit(close(con))
  w <- function(x, size = NA) writeBin(x, con, size = size, endian = "little")
  u2 <- unique(unit2); u3 <- unique(unit3)
  writeBin(charToRaw("SSTRV3"), con); w(6.01, 4)
  w(as.integer(c(length(l1), length(l2), length(l3), nrow(y1), length(u2), length(u3), 0, 1)))
  w(as.integer(if (numeric_ids) -2 else 2)); w(as.integer(max(table(factor(unit2, levels = u2)))))
  for (lv in list(c("INTRCPT1", l1), c("INTRCPT2", l2), c("INTRCPT3", l3)))
    for (n in lv) writeBin(name_field(n), con)
  w(260L); for (f in c("l1.dat", "l2.dat", "l3.dat")) writeBin(path_field(f), con)
  w(as.double(c(colMeans(y1), if (length(l2)) colMeans(d2), if (length(l3)) colMeans(d3))))
  if (numeric_ids) w(as.double(u3)) else for (k in u3) writeBin(id_field(k), con)
  if (length(l3)) w(as.double(t(d3)))
  for (j in seq_along(u2)) {
    rows <- which(unit2 == u2[j])
    w(length(rows)); w(as.double(colMeans(y1[rows, , drop = FALSE])))
    w(as.double(t(y1[rows, , drop = FALSE])))
    if (numeric_ids) w(as.double(c(unit3[rows[1]], u2[j]))) else {
      writeBin(id_field(unit3[rows[1]]), con); writeBin(id_field(u2[j]), con) }
    if (length(l2)) w(as.double(d2[j, ]))
  }
}
