// Which equation a click in the equation area selects, by the rectangles
// of the terms as last drawn.
#pragma once

#include "model/context.h"

namespace trv::wtrv {

struct Hit {
  bool hit = false;
  bool toggled = false;  // a random term of the already selected equation was switched
};

// The first level-1 term (error excluded) whose rectangle holds (x, y) becomes current.
Hit HitLevel1Equation(Context& ctx, int x, int y);
// Model mode: selects the level-2 equation whose head holds the point, or
// toggles a random term of it when it was already selected.  Exploratory
// mode: selects the level-2 term that holds the point.
Hit HitLevel2Equation(Context& ctx, int x, int y);
// The same for the level-3 equations of three-level models.
Hit HitLevel3Equation(Context& ctx, int x, int y);
// Rectangle (left, top, right, bottom) holds the point: left and top inclusive.
bool RectHolds(const std::array<int, 4>& r, int x, int y);

}  // namespace trv::wtrv
