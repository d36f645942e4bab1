// The MDM creation template: the Make-MDM state the dialogs fill, its
// checks, and the template file the engines build an MDM file from.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/context.h"

namespace trv::wtrv {

// Raw-data types of the Make-MDM state.
enum RawDataType : int {
  RawNone = -1, RawAscii = 2, RawSystat = 3, RawSas = 5, RawSpss = 6, RawStata = 8, RawOther = 9
};

// One level of the raw data (level 1, level 2 / row, level 3 / column, cluster).
struct MakeMdmLevel {
  std::string fileName;
  std::string format;  // ASCII input
  int count = 0;       // variables of the level
  bool allocated = false;
  std::vector<std::string> names;  // upper case, at most 12 characters
  std::vector<int> selection;      // 0 unused, 1 variable, -1..-3 unit ID
  std::vector<int> kinds;          // package files: 1 numeric, 2 string
  std::vector<int> stringWidths;   // SPSS files: declared width of string variables
};

// The last run of an engine that makes an MDM file: going, ended with the file made, or stopped
// (with its console lines, which say why).
struct MdmBuild {
  enum State { None, Running, Made, Stopped } state = None;
  std::string engine;
  std::vector<std::string> console;
};

struct MakeMdmState {
  std::string templateName;
  std::string mdmFileName;
  int rawDataType = RawNone;
  int filterId = 0;
  std::array<MakeMdmLevel, 4> levels;
  int level1Missing = 0;
  int differentCodes = 0;
  std::vector<double> missingCodes;
  int deletionTime = 1;
  int growthModel = 0;
  int maxGroupSize = 0;
  std::vector<int> indicatorFlags;
  std::string statTransferType;
  int changed = 0;
  int statsPending = 0;
};

// Allocates the level's name table and selection array for `count` names.
void AllocLevelNames(MakeMdmLevel& level, int count);

// ID items the format of level k (0-based) must hold for a model type.
int FormatIdCount(int modelType, int k);

// The field check before a template is written; false after a message.
bool CheckMakeMdmFields(const ModelState& m, const MakeMdmState& s, Services& ui);

// Writes the template named in `s` (default "wtrvtmp.mdt"); false after a message.
bool WriteMdmTemplate(const ModelState& m, MakeMdmState& s, Services& ui);

// The copy an MDM build reads: "wtrvtmp.mdt" in the folder of `templateName`
// (its bare file names stay in that folder), "wtrvtmp.new.mdt" when the
// template is itself "wtrvtmp.mdt".  The user's template is never written
// by a build.
std::string BuildTemplateName(const std::string& templateName);

// Writes the state of `s` to BuildTemplateName(s.templateName) and returns
// that name; empty after a message.
std::string WriteBuildTemplate(const ModelState& m, MakeMdmState& s, Services& ui);

// Reads the template named in `s` into `s`; false after a message (the
// template name is then emptied).  Package files named by the template have
// their headers read by `readPackageHeader` (state, level k), by default the
// reader of the raw-data type; false when the file is not readable.
using PackageHeaderReader = std::function<bool(MakeMdmState& s, int k)>;
bool ReadMdmTemplate(const ModelState& m, MakeMdmState& s, Services& ui,
                     PackageHeaderReader readPackageHeader = nullptr);

// Index of a Stat/Transfer file-type word (any letter case); -1 when unknown.
int StatTransferTypeIndex(std::string_view word);

// Statistics file an engine of the model type writes ("TRV2MDM.STS" ...).
std::string StatsFileName(int modelType);

}  // namespace trv::wtrv
