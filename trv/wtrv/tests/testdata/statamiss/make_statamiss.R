# Writes t_l1.dta and t_l2.dta (Stata 13): two states of three years, one beer tax missing
# (system-missing) at level 1, for the Make MDM test of a build that stops on missing data.
library(haven)
l1 <- data.frame(state = c(1, 1, 1, 2, 2, 2), count = c(5, 7, 6, 9, 8, 10), yr = c(0, 1, 2, 0, 1, 2),
                 beertax = c(1.2, NA, 1.1, 0.5, 0.6, 0.5))
l2 <- data.frame(state = c(1, 2), meanbt = c(1.15, 0.53))
write_dta(l1, "t_l1.dta", version = 13)
write_dta(l2, "t_l2.dta", version = 13)
