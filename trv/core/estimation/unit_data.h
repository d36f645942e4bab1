// The unit data stream: level-1 data one unit (level-2 group) at a time, the
// preparation steps every estimator applies to a unit's cases, and the data
// preparation of multinomial and ordinal runs.
//
// Record layouts of the stream (little-endian int32, IEEE doubles, no padding):
//   MDM group record:      int32 n_j; double[n1] unit means; double[n_j x n1] cases
//   scratch group record:  int32 n_j; double[n_j x n1] prepared cases (no means)
//   category case record:  per case double[M-1] z, eta0, I, p; double[x] predictors
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/names.h"

namespace trv {

struct Engine;
struct ModelSpec;

// `unit_data_stream`: the MDM file after its header, or a work file opened
// for reading by an estimator.  Only one is current; an owned stream is
// closed when it is replaced.
struct UnitDataStream {
  UnitDataStream() = default;
  UnitDataStream(const UnitDataStream&) = delete;
  UnitDataStream& operator=(const UnitDataStream&) = delete;
  ~UnitDataStream();

  ByteReader* reader = nullptr;           // the current stream (MDM reader or `owned`)
  std::unique_ptr<ByteReader> owned;      // reader of a work file opened here
  std::FILE* owned_file = nullptr;
  std::string owned_name;
};

// Arrays of the data preparation (`level1_weights`, `level2_weights`,
// `group_case_counts`, `category_labels`).
struct UnitData {
  UnitDataStream stream;
  bool weights_allocated = false;             // a level-1, level-2 or variance-known weight is named
  std::vector<double> level1_weights;         // N square-root case weights, stream order
  std::vector<double> level2_weights;         // J unit weights
  std::vector<std::int32_t> group_case_counts;  // J cases per unit after run-time deletion
  std::vector<std::string> category_labels;   // M labels (at most 8 characters)
};

// Makes the open MDM file (`Engine::mdm_in`) the current stream, positioned
// at the first group record.  An owned stream is closed first.
void use_mdm_stream(Engine& e, UnitData& d);
// Makes the work file named `name` ("rb") the current stream.
void use_work_file_stream(Engine& e, UnitData& d, const std::string& name);
// Closes an owned stream (the MDM file stays open).
void close_unit_stream(UnitData& d);

// `read_unit_data`: reads the next unit record of the current stream.
// --> with_means (record carries the means), k (values per case, n1)
// <-- n_j, means (k doubles, only with means), cases (n_j x k doubles;
//     room for `max_group_size` x k)
// Returns 0 at the end of the stream, else 1.  A count outside 0 ..
// `max_group_size`, or one whose values exceed the rest of the file, ends the
// run with "Not a valid ssm file."; a record cut short throws IoError (code 4).
int read_unit_data(Engine& e, UnitData& d, int with_means, int k, int& n_j, double* means, double* cases);

// The run-time deletion set: one flag per level-1 variable (index variable - 1).
struct DeletionSet {
  std::vector<char> in_set;
  bool empty = true;
};

// Counts up `l1_deletion` for the outcome and predictors of the first equation
// set, the level-1 weight and (with_trials) the trials variable; returns the
// set of every nonzero entry.  A level-2 weight adds nothing (it is checked
// with the level-2 data).  Nothing is counted unless `delete_now` is 0.
DeletionSet runtime_deletion_set(Engine& e, ModelSpec& m, bool with_trials);

// Removes, last case first, every case holding `missing_value` in a variable
// of the set; returns the new count.  --> n1; <-> cases.
int delete_incomplete_cases(int n_j, int n1, double* cases, const DeletionSet& set);
// Means of the predictors of the model (`l1_role` > 0, first equation set)
// over the non-missing values of the remaining cases; a mean with no value
// left keeps its value.
void recompute_unit_means(const ModelSpec& m, int n_j, int n1, const double* cases, double* means);
// Centring of the level-1 variables marked in `l1_centering`: 1 about the
// unit mean, 2 about the grand mean (MDM level-1 means).
void center_unit_cases(Engine& e, const ModelSpec& m, int n_j, int n1, const double* means, double* cases);

// Level-2 weights and centring of the level-2 data in memory: unit weight =
// value x (1 / level-2 mean of the weight); "Level-2 weights must be
// positive!" for a value <= 0 (stop).  Variables marked in `l2_centering`
// are centred about their level-2 mean unless `center` is false.  Allocates
// the weight arrays (N + J) when a weight or variance-known variable is named
// and they are not allocated yet.
void prepare_level2_data(Engine& e, const ModelSpec& m, UnitData& d, bool center);

// The stop for a weight <= 0: `what` ("Level-1 ", "Level-2 ", ...) and
// "weights must be positive!" on the report and the console, run ends.
[[noreturn]] void weights_not_positive(Engine& e, const char* what);

// `prepare_nonlinear_data`: run-time deletion, centring, weights, the
// census of outcome categories and the category case file (named
// `temp_name_1`) of a multinomial or ordinal run.  Reads the J MDM group
// records from the current stream (at the first group record).
// <-- sigma_squared and `fixed_sigma2` both 1.0.
void prepare_nonlinear_data(Engine& e, ModelSpec& m, UnitData& d, double& sigma_squared);

}  // namespace trv
