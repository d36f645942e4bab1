// The equation-node pool, equation building and release, and the resets of
// the model state.
#pragma once

#include "model/context.h"

namespace trv::wtrv {

// --> services measures the token texts.  Allocates a fresh pool of 2500
// free nodes with the special tokens in 2484..2499.
void InitNodePool(Context& ctx, Services& ui);
// The lowest free node, marked in use; no_node (after "Wtrv cannot handle a
// model this big") when none is free.
int TakeNode(Context& ctx, Services& ui);
// Clears the node (its flag array too) and marks it free; `indicator` is kept.
void ReleaseNode(Context& ctx, int node);
// Number of nodes in use, tokens excluded.
int NodesInUse(const Context& ctx);

// Builds a level-2 equation into head `head` (taken by the caller).
void NewLevel2Equation(Context& ctx, Services& ui, int head, int random, int category);
void NewLevel3Equation(Context& ctx, Services& ui, int head, int random);
// Releases every node of a list.
void FreeEquation(Context& ctx, int head);
// Releases a level-2 equation with the next-level equations of its terms.
void FreeLevel2Equation(Context& ctx, int head);
// Copy / release the level-2 equations of categories 1..level1EquationCount-1.
void CopyCategoryEquations(Context& ctx, Services& ui);
void FreeCategoryEquations(Context& ctx);

int CountGammaConstraints(const Context& ctx);
// Drops the hypotheses and the CONSTRAIN list; mode 1 also the LVR setting and roles.
void ClearTestsAndConstraints(Context& ctx, int mode);

void ResetModelSettings(Context& ctx);
void SetDefaultLevelIdFlags(Context& ctx);
// Switches the model state to model type 1..6 (level count and family flag).
void SetModelType(Context& ctx, int modelType);
// Releases the model and the MDM lists; greys the model's menu items.
void CloseModel(Context& ctx, Services& ui);

// Display token of a level-1 error term and of a level-2 random term.
int Level1ErrorDisplayToken(const ModelState& m);

}  // namespace trv::wtrv
