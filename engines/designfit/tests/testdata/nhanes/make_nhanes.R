# Writes the raw data file nhanes.dat (psu stratum weight hichol race agecat female) from
# survey::nhanes, a missing cholesterol indicator as -999999, agecat as its level number 1..4 and
# female as RIAGENDR - 1; and expected.txt, the estimates and design-based standard errors of the
# logit model of model.syn computed by svyglm(quasibinomial) with the categorical covariates
# sum-to-zero coded (the last level the negative sum), as the engine codes them (ten significant
# digits), with the number of complete cases and the PSUs of the whole sample and of those cases.
# Usage: Rscript make_nhanes.R   (writes nhanes.dat and expected.txt beside it)
suppressMessages(library(survey))
data(nhanes)
d <- nhanes
d$agecatN <- as.integer(d$agecat)
d$female <- d$RIAGENDR - 1
hichol <- ifelse(is.na(d$HI_CHOL), -999999, d$HI_CHOL)
out <- data.frame(d$SDMVPSU, d$SDMVSTRA, d$WTMEC2YR, hichol, d$race, d$agecatN, d$female)
write.table(format(out, digits = 15, scientific = FALSE, trim = TRUE), "nhanes.dat",
            quote = FALSE, row.names = FALSE, col.names = FALSE)

d$race <- factor(d$race)
d$agecatF <- factor(d$agecatN)
des <- svydesign(id = ~SDMVPSU, strata = ~SDMVSTRA, weights = ~WTMEC2YR, nest = TRUE, data = d)
fit <- svyglm(HI_CHOL ~ race + agecatF + female, design = des, family = quasibinomial(),
              contrasts = list(race = "contr.sum", agecatF = "contr.sum"))
est <- coef(fit)
se <- sqrt(diag(vcov(fit)))
labels <- c("intcept", "race1", "race2", "race3", "agecat1", "agecat2", "agecat3", "female")
lines <- sprintf("%-12s %.10g %.10g", labels, est, se)
# the contrasts of each race with the last race, as a model with the last race as reference gives them
d$raceL <- relevel(d$race, ref = "4")
des <- svydesign(id = ~SDMVPSU, strata = ~SDMVSTRA, weights = ~WTMEC2YR, nest = TRUE, data = d)
ref <- svyglm(HI_CHOL ~ raceL + agecatF + female, design = des, family = quasibinomial(),
              contrasts = list(agecatF = "contr.sum"))
lines <- c(lines, sprintf("%-12s %.10g %.10g", paste0("race", 1:3, "-4"), coef(ref)[2:4], sqrt(diag(vcov(ref)))[2:4]))
psus <- function(x) nrow(unique(x[, c("SDMVSTRA", "SDMVPSU")]))
kept <- d[!is.na(d$HI_CHOL), ]
writeLines(c(sprintf("cases %d of %d", nrow(kept), nrow(d)), sprintf("psus %d of %d", psus(kept), psus(d)), lines),
           "expected.txt")
cat(readLines("expected.txt"), sep = "\n")
