// Operations that change the equations: the model of a first outcome,
// adding and deleting terms, switching random terms.  None of them redraws.
#pragma once

#include "model/context.h"

namespace trv::wtrv {

// Builds the model for outcome `outcomeIndex` in a fresh pool.
void CreateModel(Context& ctx, Services& ui);
// --> command 111, 112 or 113.  The new level-1 term of `selectedItem`, or no_node.
int AddLevel1Term(Context& ctx, Services& ui, int command);
// --> command 115, 116, 375 (376, 377: a column variable of a cross-classified model).  1 added, 0 refused.
int AddLevel2Term(Context& ctx, Services& ui, int command);
// --> command 376 or 377.  1 added, 0 refused.
int AddLevel3Term(Context& ctx, Services& ui, int command);
void DeleteLevel1Term(Context& ctx, Services& ui);
// --> level 2 or 3.
void DeleteHigherLevelTerm(Context& ctx, Services& ui, int level);
void SetRandomOff(Context& ctx, int levelCode, int token, int byName);
void SetRandomOn(Context& ctx, int levelCode, int token, int byName);
// 1 when the selected item's variable is a term of the current equation of its level.
int IsInCurrentEquation(const Context& ctx, int level, int item);
// 1 when a term of the equation at `head` carries `token` and is switched on.
int EquationHasRandomEffect(const Context& ctx, int head, int token);
// Level-1 coefficients over all level-1 equations (error term excluded).
int CountLevel1Terms(const Context& ctx);
// Sets level2RandomCount and level3RandomCount: the level-2 (level-3)
// equations whose random term is switched on.
void CountRandomEquations(Context& ctx);
// Exploratory analysis of level-2 (level 1) or level-3 (level 2) candidates:
// refused (false) without a model or without a random equation at that
// level; else the mode is set and the last level-1 coefficient with a
// random level-2 effect becomes current (for level 2 also its equation).
bool EnterExploratoryMode(Context& ctx, int level);

}  // namespace trv::wtrv
