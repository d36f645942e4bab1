# -2 ln L at the ML maximum of the three-level variance-components model of pastes.dat (lme4's
# Pastes: strength by batch and cask within batch), the optimiser run to full precision:
# 247.994465862425.
suppressMessages(library(lme4))
m <- lmer(strength ~ 1 + (1 | batch) + (1 | batch:cask), lme4::Pastes, REML = FALSE,
          control = lmerControl(optimizer = "nloptwrap",
                                optCtrl = list(xtol_abs = 1e-14, ftol_abs = 1e-16, ftol_rel = 1e-16,
                                               xtol_rel = 1e-14, maxeval = 10000)))
print(deviance(m), digits = 16)
