// Small numerical routines of the graphs, and the model-graph curves.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "graph/graph_state.h"
#include "model/context.h"

namespace trv::wtrv {

// One record per column of the row-major n x m matrix.
void ComputeQuartiles(const std::vector<double>& matrix, int n, int m, std::vector<QuartileRecord>& out);
// Median of the y of pairs sorted by y.
double MedianOfPairs(const std::vector<std::pair<double, double>>& pairs);
// Keeps every step-th point (and the last) of the curves of equation c.
void ThinCurves(GraphState& g, int n, int c);
// Linear predictors of the level-1 equations to category probabilities.
void ToCategoryProbabilities(GraphState& g, int equationCount);
int HasTransformedTerm(const Context& ctx, const GraphState& g);
// Appends "NAME = 2" or "NAME = 2.500".
void AppendValueLabel(std::string& text, const std::string& name, double value);
// Decimals 0..4 of axis labels between a and b.
int ChooseLabelDecimals(double a, double b);
// Removes, in place and in order, the rows holding the missing-value code in
// a flagged column; rows is lowered by their number.
void DeleteMissingRows(std::vector<double>& matrix, int k, int& rows, const std::vector<int>& flags);

// The fitted curves of a model graph over the X focus and the Z values.
void ComputeModelSeries(const Context& ctx, GraphState& g);


// What the last graph computation left, as text: "kind K", per curve of a
// model graph "curve C S N LABEL" and N lines "X Y" (%.17g); per drawing
// position I of a data graph "group I UNIT CURVE N COLOUR" and the N points of
// that curve, then "range XMIN XMAX YMIN YMAX"; then "pages LAST".
std::string GraphSeriesText(const GraphState& g);

}  // namespace trv::wtrv
