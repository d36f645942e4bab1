/*
 * Fills the basic-specifications choice from the model and writes an accepted choice back.
 * ApplyBasicSpecs runs its checks of count variable, outcome and categories before it stores
 * anything, then changes the distribution, the level-1 equations and the thresholds. Old equations
 * and thresholds are removed under the old counts, and new ones are built under the new counts, so
 * the order of those steps matters. Multivariate models leave early, after the title, file names
 * and reModel settings. Button ids 397 to 403 tie the functions together.
 */
#include "model/basic_specs.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "model/common.h"
#include "model/model_edit.h"
#include "model/model_state.h"

namespace trv::wtrv {
namespace {

constexpr int title_capacity = 79;
constexpr int path_field_capacity = 259;

std::string clipped(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }

bool usesCountVariable(int button) { return button == 399 || button == 401; }
bool isCategorical(int button) { return button == 402 || button == 403; }

// Threshold slot `k` (1-based) as an index of the level-1 items.
int thresholdItem(const ModelState& m, int k) { return m.counts[0] + k; }

void deleteThresholds(Context& ctx, Services& ui, int count) {
  ModelState& m = ctx.model;
  for (int k = 1; k <= count; ++k) {
    // The selection tells DeleteLevel1Term which term to act on, so it is set afresh for each
    // threshold.
    m.selectedLevel = 0;
    m.selectedItem = thresholdItem(m, k);
    DeleteLevel1Term(ctx, ui);
  }
}

void addThresholds(Context& ctx, Services& ui, int count) {
  ModelState& m = ctx.model;
  const int token = m.levelCount >= 3 ? TokenR : TokenU;
  for (int k = 1; k <= count; ++k) {
    m.selectedLevel = 0;
    m.selectedItem = thresholdItem(m, k);
    const int t = AddLevel1Term(ctx, ui, 111);
    if (t == no_node) continue;
    const int saved = m.currentLevel2Equation;
    // The new term's own level-2 equation is current only around the SetRandomOff call; the
    // earlier one is then put back before the next pass.
    m.currentLevel2Equation = m.pool[static_cast<std::size_t>(t)].sub[0];
    SetRandomOff(ctx, 1, token, 0);
    m.currentLevel2Equation = saved;
  }
  // The level-1 intercept becomes the selected item and its equation the current one.
  m.selectedLevel = 0;
  m.selectedItem = 0;
  // The intercept is the node right after the outcome. Without an outcome or intercept the current
  // term and equations stay as they are.
  if (m.outcomeNode != no_node) {
    const int intercept = m.pool[static_cast<std::size_t>(m.outcomeNode)].next;
    if (intercept != no_node) {
      m.currentLevel1Term = intercept;
      m.currentLevel2Equation = m.pool[static_cast<std::size_t>(intercept)].sub[0];
      if (m.levelCount >= 3 && m.currentLevel2Equation != no_node) {
        m.currentLevel3Equation = m.pool[static_cast<std::size_t>(m.currentLevel2Equation)].sub[0];
      }
    }
  }
}

}  // namespace

BasicSpecsChoice BasicSpecsOpening(Context& ctx) {
  ModelState& m = ctx.model;
  RunSettings& s = m.settings;
  BasicSpecsChoice c;
  c.outputFileName = m.outputFileName;
  c.graphFileName = ctx.prefs.graphFileWanted ? m.graphFileName : std::string();
  // Opening also writes to the model: a title that is empty or starts with a blank is replaced in
  // the settings themselves, not just in the returned choice.
  if (s.title.empty() || s.title[0] == ' ') s.title = "Not Specified";
  c.title = s.title;
  c.deflection = s.deflection;
  c.reModel = s.reModel;
  if (s.reModel == 420) s.skipUnrestricted = 0;
  c.skipUnrestricted = s.skipUnrestricted != 0;
  const bool hasCount = m.nonlinVarIndex != 0;
  c.countVariable = hasCount ? m.names[0][static_cast<std::size_t>(m.nonlinVarIndex)].view() : "None";
  switch (m.distribution) {
    // Distributions 1 and 2 each have two buttons, the higher one standing for use with a count
    // variable; nonlinVarIndex 0 means there is none.
    case 1: c.distributionButton = hasCount ? 399 : 398; break;
    case 2: c.distributionButton = hasCount ? 401 : 400; break;
    case 3: c.distributionButton = m.ordinal ? 403 : 402; break;
    default: c.distributionButton = 397;
  }
  if (m.distribution == 3) c.categories = std::to_string(m.categoryCount);
  // The reverse of the dispersion rule in ApplyBasicSpecs, where a ticked box stores fixsigma2 as
  // 0.0 and an unticked one as 1.0.
  c.overDispersion = !s.laplace6 && !s.laplace && s.fixsigma2 == 0.0 && m.distribution != 0;
  return c;
}

void BasicSpecsDistributionClick(Context& ctx, int id) {
  // Each click overwrites numit: 100 for button 397, 14 for 398 to 403. Other ids leave it alone.
  if (id >= 397 && id <= 403) ctx.model.settings.numit = id == 397 ? 100 : 14;
}

bool ApplyBasicSpecs(Context& ctx, Services& ui, const BasicSpecsChoice& choice) {
  ModelState& m = ctx.model;
  RunSettings& s = m.settings;
  const int button = choice.distributionButton;

  if (!m.isMultivariate) {
    const bool noCount = choice.countVariable.empty() || choice.countVariable == "None";
    if (usesCountVariable(button) && noCount) {
      ui.showMessage("Count variable must be specified");
      return false;
    }
    if (button == 403 && m.outcomeNode == no_node) {
      ui.showMessage("Please choose an outcome variable before choosing ordinal.");
      return false;
    }
  }
  int categories = 0;
  if (!m.isMultivariate && isCategorical(button)) {
    categories = ParseWholeNumber(choice.categories).value_or(0);  // no number: too few
    // Ordinal needs 3 categories because it gets categories - 2 thresholds, and 2 categories would
    // leave none.
    const int minimum = button == 403 ? 3 : 2;
    char text[64];
    if (categories < minimum) {
      std::snprintf(text, sizeof text, "Number of categories must >= %d!", minimum);
      ui.showMessage(text);
      return false;
    }
    if (categories > max_categories) {
      std::snprintf(text, sizeof text, "The maximum number of categories is %d", max_categories);
      ui.showMessage(text);
      return false;
    }
  }

  s.title = clipped(choice.title, title_capacity);
  m.outputFileName = clipped(choice.outputFileName, path_field_capacity);
  m.graphFileName = ctx.prefs.graphFileWanted ? clipped(choice.graphFileName, path_field_capacity) : std::string();

  if (m.isMultivariate) {
    s.reModel = (choice.reModel >= 420 && choice.reModel <= 424) ? choice.reModel : 0;
    // With reModel 420 the stored value is left untouched; BasicSpecsOpening sets it to 0 in that
    // case.
    if (s.reModel != 420) s.skipUnrestricted = choice.skipUnrestricted ? 1 : 0;
    m.modelUnsaved = 1;
    return true;
  }
  if (m.isCrossClassified) s.deflection = choice.deflection ? 1 : 0;

  // These copies are taken before the switch overwrites the model, since the clean-up below
  // compares old with new.
  const int previousOrdinal = m.ordinal;
  const int previousCategories = m.categoryCount;
  const bool severalBefore = m.level1EquationCount > 1;
  const int equationsBefore = m.level1EquationCount;
  s.laplace6 = 0;
  // The old count variable gives up its role before a new one is marked, so two variables never
  // hold it and choosing the same one again still works.
  if (m.nonlinVarIndex > 0 && m.nonlinVarIndex < static_cast<int>(m.items[0].size())) {
    m.items[0][static_cast<std::size_t>(m.nonlinVarIndex)].state = 0;
  }
  m.nonlinVarIndex = 0;
  const double dispersion = choice.overDispersion ? 0.0 : 1.0;
  switch (button) {
    case 397:
      m.distribution = 0;
      s.fixsigma2 = 0.0;
      m.level1EquationCount = 1;
      if (m.isUnivariate) {
        ui.enableCommand(140, true);
        if (m.levelCount >= 3) ui.enableCommand(390, true);
      }
      break;
    case 398: case 399: case 400: case 401: {
      m.distribution = button <= 399 ? 1 : 2;
      if (usesCountVariable(button)) {
        const int v = FindVariable(m.names[0], m.counts[0], choice.countVariable);
        if (v > 0) {
          m.nonlinVarIndex = v;
          m.items[0][static_cast<std::size_t>(v)].state = 3;
        }
      }
      s.fixsigma2 = dispersion;
      m.level1EquationCount = 1;
      // Plausible values and heterogeneous level-1 variance are dropped for every distribution
      // except button 397.
      s.plausvalCount = 0;
      s.plausvals.clear();
      s.heteroL1Var = 0;
      break;
    }
    case 402:
    case 403:
      m.distribution = 3;
      s.fixsigma2 = 1.0;
      // Button 402 has one equation per category but one, so 4 categories give 3; ordinal keeps a
      // single equation and adds thresholds instead.
      m.level1EquationCount = button == 402 ? categories - 1 : 1;
      if (button == 402) {
        ui.enableCommand(140, false);
        if (m.levelCount > 2) ui.enableCommand(390, false);
      }
      s.plausvalCount = 0;
      s.plausvals.clear();
      s.heteroL1Var = 0;
      break;
    default:
      return false;
  }
  const int newOrdinal = button == 403 ? 1 : 0;

  m.modelUnsaved = 1;
  const bool categoriesChanged = isCategorical(button) && categories != previousCategories;
  if ((severalBefore && m.level1EquationCount == 1) || categoriesChanged) {
    const int now = m.level1EquationCount;
    // The old equation count is restored around the call so that the equations being freed are
    // those that existed before: 4 previous categories give 3. The lower bound of 1 covers a
    // previous count of 0.
    m.level1EquationCount = std::max(previousCategories - 1, 1);
    FreeCategoryEquations(ctx);
    m.level1EquationCount = now;
  }

  // Thresholds are found by name while `ordinal` and `categoryCount` still describe them.
  if (previousOrdinal) deleteThresholds(ctx, ui, previousCategories - 2);
  m.ordinal = newOrdinal;
  if (isCategorical(button)) {
    m.categoryCount = categories;
  } else if (previousOrdinal) {
    m.categoryCount = 0;
  }
  // With 5 categories this adds 3 thresholds, in the item slots just past the level-1 variables.
  // It runs after ordinal and categoryCount hold their new values.
  if (newOrdinal) addThresholds(ctx, ui, categories - 2);
  // Copies are made when one equation has become several, or when a new number of categories has
  // made the earlier set obsolete.
  if ((m.level1EquationCount > 1 && !severalBefore) || categoriesChanged) CopyCategoryEquations(ctx, ui);
  // Hypotheses, CONSTRAIN and LVR roles address the gammas by position; a new shape voids them.
  if (categoriesChanged || newOrdinal != previousOrdinal || m.level1EquationCount != equationsBefore) {
    ClearTestsAndConstraints(ctx, 1);
  }
  // Counted last, because the steps above add and delete terms.
  m.level1TermCount = CountLevel1Terms(ctx);
  CountRandomEquations(ctx);
  return true;
}

}  // namespace trv::wtrv
