// The model side of the "Basic Model Specifications" dialog: what a
// distribution click does at once and what OK applies to the model.
#pragma once

#include <string>

#include "model/context.h"

namespace trv::wtrv {

// What the dialog shows when OK is pressed.
struct BasicSpecsChoice {
  int distributionButton = 397;  // 397..403
  std::string countVariable;     // entry of list 392; "None" or empty for none
  std::string categories;        // field 169
  bool overDispersion = false;   // check box 404
  std::string title, outputFileName, graphFileName;
  int deflection = 0;            // cross-classified: 1 when "Cumulative" is checked
  int reModel = 0;               // multivariate: checked radio 420..424, 0 none
  bool skipUnrestricted = false; // multivariate: check box 427
};

// The dialog's controls as they open for the current model.
BasicSpecsChoice BasicSpecsOpening(Context& ctx);
// A click on distribution button `id` (397..403): NUMIT becomes 100 for
// "Normal", 14 for any other; kept when the dialog is cancelled.
void BasicSpecsDistributionClick(Context& ctx, int id);
// Checks and applies OK.  False (after the message) leaves the model as it was.
bool ApplyBasicSpecs(Context& ctx, Services& ui, const BasicSpecsChoice& choice);

}  // namespace trv::wtrv
