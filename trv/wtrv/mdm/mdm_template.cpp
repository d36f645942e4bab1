/*
 * Turns the settings for creating an MDM file into a line-based text template and reads a template
 * back into them. Writing runs LevelsChosen, CheckMakeMdmFields and TemplateText in that order
 * before the disk is touched. Reading goes through a TemplateReader, which takes one line at a
 * time and changes the caller's state as it goes. Line order matters there: raw data type before
 * file names, counts before ASCII missing codes, level-1 names before indicator names. Both
 * directions share the selection codes, 1 for a chosen variable and -j for ID role j.
 */
#include "mdm/mdm_template.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "mdm/fortran_format.h"
#include "mdm/package_headers.h"
#include "model/common.h"

namespace trv::wtrv {

namespace {

constexpr int template_line_size = 2048;
// Compared in variableBlock with the length of the whole line, blanks included: 12 characters pass
// and 13 are refused.
constexpr std::size_t max_template_name = 12;

bool isTxk(int modelType) { return modelType == 5 || modelType == 6; }

// Key stems of level k: "l1", "l2", "l3" or "l1", "row", "col", "clus".
const char* levelStem(int modelType, int k) {
  static const char* const trvStems[] = {"l1", "l2", "l3", "l4"};
  static const char* const txkStems[] = {"l1", "row", "col", "clus"};
  return isTxk(modelType) ? txkStems[k] : trvStems[k];
}

std::string upper(std::string_view text) {
  std::string out(text);
  // toupper is defined only for unsigned char values and EOF, so a negative char has to be cast
  // first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Leading blanks are not skipped, so a key has to begin the line. Text after the key is ignored.
bool startsWithNoCase(std::string_view text, std::string_view key) {
  if (text.size() < key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(key[i]))) {
      return false;
    }
  }
  return true;
}

// Leading blanks removed, cut at the first blank.
std::string trimmedName(std::string_view text) {
  // Only the space character counts as a blank: "  AGE years" gives "AGE", and a text of nothing
  // but blanks gives an empty string.
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  text.remove_prefix(b);
  return std::string(text.substr(0, text.find(' ')));
}

// Unlike trimmedName this keeps inner blanks, so a file name such as "my data.dat" stays whole.
std::string skipBlanks(std::string_view text) {
  std::size_t b = text.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string() : std::string(text.substr(b));
}

// Ignores case and trims the stored names, but not the name asked for, so callers pass that
// through trimmedName first. Among duplicates the lowest index wins; -1 means not found.
int findName(const MakeMdmLevel& level, std::string_view name) {
  const std::string key = upper(name);
  for (std::size_t i = 0; i < level.names.size(); ++i) {
    if (upper(trimmedName(level.names[i])) == key) return static_cast<int>(i);
  }
  return -1;
}

const char* rawTypeWord(int type) {
  switch (type) {
    case RawAscii: return "ascii";
    case RawSystat: return "systat";
    case RawSas: return "sas";
    case RawSpss: return "spss";
    case RawStata: return "stata";
    case RawOther: return "other";
    default: return "";
  }
}

// Replaces the first %s only and returns a pattern without one unchanged. The value goes in as
// plain text, so a percent sign in a variable name has no effect.
std::string formatted(const char* pattern, const std::string& value) {
  std::string out(pattern);
  const std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Prints six decimals, so -9 is written as -9.000000 and finer digits of a code are rounded away.
std::string formatCode(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lf", value);
  return buffer;
}

}  // namespace

// Discards the old names and choices and gives the four arrays the same length again, which code
// indexing them side by side relies on. A negative count becomes 0, and the level is marked
// allocated even then.
void AllocLevelNames(MakeMdmLevel& level, int count) {
  level.count = std::max(count, 0);
  level.names.assign(static_cast<std::size_t>(level.count), std::string());
  level.selection.assign(static_cast<std::size_t>(level.count), 0);
  level.kinds.assign(static_cast<std::size_t>(level.count), 1);
  level.stringWidths.assign(static_cast<std::size_t>(level.count), 0);
  level.allocated = true;
}

// Rows are model types 1 to 6 and columns are levels 0 to 3, so type 6 at level 0 gives
// table[5][0] = 3. Values outside these ranges give 0. CheckMakeMdmFields passes the result on to
// the format check.
int FormatIdCount(int modelType, int k) {
  static const int table[6][4] = {{1, 1, 0, 0}, {2, 2, 1, 0}, {1, 1, 0, 0},
                                  {2, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 2, 1}};
  if (modelType < 1 || modelType > 6 || k < 0 || k > 3) return 0;
  return table[modelType - 1][k];
}

// The position in the list is the result, so inserting, removing or moving an entry changes the
// index of others. The word statistica stands at 36 and again at 40, and a lookup gives 36. Case
// is ignored, and -1 means an unknown type.
int StatTransferTypeIndex(std::string_view word) {
  static const char* const words[] = {
      "sas-win", "sas1", "excel", "spss", "123", "Access", "delim", "stfixed", "fixed-all", "xbase",
      "epi", "gauss", "gauss96", "html", "jmp", "jpj", "matlab", "mineset", "minitab", "odbc",
      "osiris", "paradox", "quattro", "splus", "sas2", "sas4", "sas-sun", "sas-linux", "sasx", "sasp",
      "spss-hl", "spssp", "spsss", "stata", "stata/se", "statado", "statistica", "systat", "fixed", "sigmaplot",
      "statistica", "rSybase", "rMS-SQL", "rOracle", "rInformix", "Sybase", "sqlserv", "Oracle", "DB2"};
  const std::string key = upper(word);
  for (int i = 0; i < static_cast<int>(std::size(words)); ++i) {
    if (upper(words[i]) == key) return i;
  }
  return -1;
}

std::string StatsFileName(int modelType) {
  static const char* const names[] = {"TRV2MDM.STS", "TRV3MDM.STS", "TRVNMDM.STS",
                                      "TRVN2MDM.STS", "TXK2MDM.STS", "TXK3MDM.STS"};
  return modelType >= 1 && modelType <= 6 ? names[modelType - 1] : std::string();
}

// Stops at the first problem, so at most one message is shown. Empty fields are tested first,
// which means that CheckFortranFormat is not handed an empty format.
bool CheckMakeMdmFields(const ModelState& m, const MakeMdmState& s, Services& ui) {
  const int levels = std::clamp(m.levelCount, 0, 4);
  bool empty = s.mdmFileName.empty();
  // The first two levels need a file name even when levelCount is below 2, while a format is asked
  // only of levels the model has, and only for ASCII data.
  for (int k = 0; k < std::max(levels, 2); ++k) {
    const MakeMdmLevel& level = s.levels[static_cast<std::size_t>(k)];
    if (level.fileName.empty()) empty = true;
    if (s.rawDataType == RawAscii && k < levels && level.format.empty()) empty = true;
  }
  if (empty) {
    ui.showMessage("You have left some required fields empty.\n(The weighting part is optional.)");
    return false;
  }
  if (s.rawDataType == RawAscii) {
    for (int k = 0; k < levels; ++k) {
      const MakeMdmLevel& level = s.levels[static_cast<std::size_t>(k)];
      const int code = CheckFortranFormat(level.format, FormatIdCount(m.modelType, k), level.count);
      if (code != 0) {
        ui.showMessage(FortranFormatMessage(code, k + 1));
        return false;
      }
    }
  }
  for (int k = 0; k < levels; ++k) {
    const MakeMdmLevel& level = s.levels[static_cast<std::size_t>(k)];
    if (!level.allocated) {
      ui.showMessage("You have not entered (some) variable names!");
      return false;
    }
    for (int i = 0; i < level.count; ++i) {
      // The index is also tested against the array, because a count line in a template sets the
      // count alone, before any names are allocated to match it.
      if (static_cast<std::size_t>(i) >= level.names.size() || level.names[static_cast<std::size_t>(i)].empty()) {
        ui.showMessage(k == 0 ? "One of your level-1 variable labels is empty"
                              : "One of your level-2 variable labels is empty");
        return false;
      }
    }
  }
  return true;
}

namespace {

// The MDM name is set and every level has chosen variables; false after a message.
bool LevelsChosen(const ModelState& m, const MakeMdmState& s, Services& ui);
// The template text of a checked state.
std::string TemplateText(const ModelState& m, const MakeMdmState& s);

// `out` written whole to `path`; false after a message.
bool WriteTemplateFile(const std::string& path, const std::string& out, Services& ui, WholeFileFailure& failure) {
  failure = WholeFileFailure::None;
  if (WriteFileWhole(path, out, &failure)) return true;
  if (failure == WholeFileFailure::Create) {
    ui.showMessage("Cannot open mdm template file");
  } else {
    ui.showMessage("Unable to write " + path);  // the earlier file stays
  }
  return false;
}

}  // namespace

// The default name is filled in between the two checks: a refusal by LevelsChosen leaves an empty
// name empty, while one by CheckMakeMdmFields leaves the default in the state.
bool WriteMdmTemplate(const ModelState& m, MakeMdmState& s, Services& ui) {
  if (!LevelsChosen(m, s, ui)) return false;
  if (s.templateName.empty()) s.templateName = "wtrvtmp.mdt";
  if (!CheckMakeMdmFields(m, s, ui)) return false;
  WholeFileFailure failure = WholeFileFailure::None;
  if (WriteTemplateFile(s.templateName, TemplateText(m, s), ui, failure)) return true;
  // A name whose file could not be created is dropped, so the next call falls back to the default.
  // After any other write failure it stays, and the same call can be repeated.
  if (failure == WholeFileFailure::Create) s.templateName.clear();
  return false;
}

// Picks a name in the template's own folder that cannot be the template itself: data/a.mdt gives
// data/wtrvtmp.mdt, and data/WTRVTMP.MDT gives data/wtrvtmp.new.mdt. Ignoring case keeps the two
// apart on file systems that ignore it too.
std::string BuildTemplateName(const std::string& templateName) {
  const std::size_t slash = templateName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : templateName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? templateName : templateName.substr(slash + 1);
  return folder + (upper(base) == "WTRVTMP.MDT" ? "wtrvtmp.new.mdt" : "wtrvtmp.mdt");
}

// Makes the same checks as WriteMdmTemplate but leaves s.templateName as it is, so the user's
// template is neither renamed nor overwritten. An empty result means that a check or the write
// failed, after its message.
std::string WriteBuildTemplate(const ModelState& m, MakeMdmState& s, Services& ui) {
  if (!LevelsChosen(m, s, ui) || !CheckMakeMdmFields(m, s, ui)) return {};
  const std::string name = BuildTemplateName(s.templateName);
  WholeFileFailure failure = WholeFileFailure::None;
  return WriteTemplateFile(name, TemplateText(m, s), ui, failure) ? name : std::string();
}

namespace {

bool LevelsChosen(const ModelState& m, const MakeMdmState& s, Services& ui) {
  if (s.mdmFileName.empty()) {
    ui.showMessage("You need to choose an MDM name");
    return false;
  }
  const int levels = std::clamp(m.levelCount, 0, 4);
  for (int k = 0; k < levels; ++k) {
    const MakeMdmLevel& level = s.levels[static_cast<std::size_t>(k)];
    // ID roles are negative and count as chosen here, since any nonzero selection passes.
    const bool chosen = std::any_of(level.selection.begin(), level.selection.end(), [](int v) { return v != 0; });
    if (level.count < 1 || !chosen) {
      char buffer[48];
      std::snprintf(buffer, sizeof buffer, "Please choose level-%d variables!", k + 1);
      ui.showMessage(buffer);
      return false;
    }
  }
  return true;
}

// Line order is fitted to TemplateReader: the type comes before the file names, the level-1 count
// before the missing codes it sizes, and the variable blocks before the indicator names. Callers
// run the checks first, as an empty name or format would be written out as it stands.
std::string TemplateText(const ModelState& m, const MakeMdmState& s) {
  const int levels = std::clamp(m.levelCount, 0, 4);
  std::string out = "#" + upper(modelTypeInfo(m.modelType).word) + " MDM CREATION TEMPLATE\n";
  if (m.modelType == 1) out += std::string("growthmodel:") + (s.growthModel ? "y" : "n") + "\n";
  out += std::string("rawdattype:") + rawTypeWord(s.rawDataType) + "\n";
  // Gives lines such as "l1fname:a.dat /excel", which fileNameLine splits at the last blank
  // followed by a slash.
  const std::string otherType = s.rawDataType == RawOther ? " /" + s.statTransferType : std::string();
  for (int k = 0; k < levels; ++k) {
    out += std::string(levelStem(m.modelType, k)) + "fname:" + s.levels[static_cast<std::size_t>(k)].fileName +
           otherType + "\n";
  }
  if (s.rawDataType == RawAscii) {
    for (int k = 0; k < levels; ++k) {
      out += "num" + std::string(levelStem(m.modelType, k)) + "var:" +
             std::to_string(s.levels[static_cast<std::size_t>(k)].count) + "\n";
    }
    for (int k = 0; k < levels; ++k) {
      out += std::string(levelStem(m.modelType, k)) + "format:" + s.levels[static_cast<std::size_t>(k)].format + "\n";
    }
  }
  if (s.level1Missing == 0) {
    out += "l1missing:n\n";
  } else if (s.rawDataType == RawAscii) {
    const int n = s.levels[0].count;
    // SAME is followed by one code line and DIFFERENT by one for each level-1 variable, the number
    // missingLine will consume. A code absent from the array is written as 0.000000 to keep that
    // number right.
    if (s.differentCodes == 0) {
      out += "l1missing:y/SAME\n" + formatCode(s.missingCodes.empty() ? 0.0 : s.missingCodes[0]) + "\n";
    } else {
      out += "l1missing:y/DIFFERENT\n";
      for (int i = 0; i < n; ++i) {
        const double code = static_cast<std::size_t>(i) < s.missingCodes.size() ? s.missingCodes[static_cast<std::size_t>(i)] : 0.0;
        out += formatCode(code) + "\n";
      }
    }
  } else {
    out += "l1missing:y\n";
  }
  out += std::string("timeofdeletion:") + (s.deletionTime == 0 ? "analysis" : "now") + "\n";
  out += "mdmname:" + s.mdmFileName + "\n";
  for (int k = 0; k < levels; ++k) {
    const MakeMdmLevel& level = s.levels[static_cast<std::size_t>(k)];
    const std::string word = std::string(levelStem(m.modelType, k)) + "vars";
    out += "*begin " + word + "\n";
    const int n = std::min<int>(level.count, static_cast<int>(level.names.size()));
    if (s.rawDataType == RawAscii) {
      for (int i = 0; i < n; ++i) out += level.names[static_cast<std::size_t>(i)] + "\n";
    } else if (s.rawDataType != RawNone) {
      static const char* const txkIdKeys[] = {"rowid:", "colid:", "clusid:"};
      // Role j is stored as selection -j and counts down from the top level: with levelCount 3, j
      // = 1 writes level3id: and j = 2 writes level2id:. These lines go ahead of the plain names
      // because variableBlock looks for the IDs first.
      for (int j = 1; j <= 3; ++j) {
        if (!m.levelIdFlags[static_cast<std::size_t>(k)][static_cast<std::size_t>(j - 1)]) continue;
        std::string key;
        if (isTxk(m.modelType)) {
          key = txkIdKeys[j - 1];
        } else {
          key = "level" + std::to_string(m.levelCount + 1 - j) + "id:";
        }
        for (int i = 0; i < n; ++i) {
          if (level.selection[static_cast<std::size_t>(i)] == -j) out += key + level.names[static_cast<std::size_t>(i)] + "\n";
        }
      }
      for (int i = 0; i < n; ++i) {
        if (level.selection[static_cast<std::size_t>(i)] == 1) out += level.names[static_cast<std::size_t>(i)] + "\n";
      }
    }
    out += "*end " + word + "\n";
  }
  if (m.isMultivariate) {
    out += "*begin indicvars\n";
    const MakeMdmLevel& level = s.levels[0];
    for (int i = 0; i < level.count; ++i) {
      const auto u = static_cast<std::size_t>(i);
      if (u >= s.indicatorFlags.size() || u >= level.names.size() || s.indicatorFlags[u] != 1) continue;
      // An ASCII block lists every name of the level, but for other types only chosen names are in
      // the template, so an indicator that was not chosen is left out.
      if (s.rawDataType != RawAscii && level.selection[u] != 1) continue;
      out += level.names[u] + "\n";
    }
    out += "*end indicvars\n";
  }
  return out;
}

// A template being read: the file, the state, and the refusal path.
class TemplateReader {
 public:
  TemplateReader(const ModelState& m, MakeMdmState& s, Services& ui, PackageHeaderReader reader)
      : m_(m), s_(s), ui_(ui), readHeader_(reader) {}
  // Closes the file after success and refusal alike, so the many early returns in run() need no
  // cleanup of their own.
  ~TemplateReader() {
    if (f_ != nullptr) std::fclose(f_);
  }

  bool run();

 private:
  // Returns false so that callers can return its result directly, and clears templateName to mark
  // the failed read. An empty message means one has already been shown. Settings taken from
  // earlier lines are kept, not rolled back.
  bool refuse(const std::string& message) {
    if (!message.empty()) ui_.showMessage(message);
    s_.templateName.clear();
    return false;
  }
  bool next(std::string& line) { return ReadTextLine(f_, line, template_line_size); }
  bool needFileSlot();
  bool missingLine(const std::string& rest);
  bool rawTypeLine(const std::string& rest);
  bool fileNameLine(int k, const std::string& rest);
  bool indicatorBlock();
  bool variableBlock(const std::string& word, int k, int idsExpected);

  const ModelState& m_;
  MakeMdmState& s_;
  Services& ui_;
  PackageHeaderReader readHeader_;
  std::FILE* f_ = nullptr;
  // The level of the latest count, format or file line. The check in needFileSlot looks at this
  // level's file name, not at the level of the block about to be read.
  int lastLevel_ = 0;
};

// Shows its own message but leaves templateName alone, so callers follow a false result with an
// empty refuse().
bool TemplateReader::needFileSlot() {
  if (s_.rawDataType == RawNone || s_.levels[static_cast<std::size_t>(lastLevel_)].fileName.empty()) {
    ui_.showMessage("Must specify raw data type and input file name before variable names!\n");
    return false;
  }
  return true;
}

// The argument is the text straight after the colon: in "y/SAME" the letter is at 0, the slash at
// 1 and the word starts at 2. Package data needs only the letter.
bool TemplateReader::missingLine(const std::string& rest) {
  const char c = rest.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
  if (c == 'N') {
    s_.level1Missing = 0;
    return true;
  }
  if (c != 'Y') return true;
  s_.level1Missing = 1;
  if (s_.rawDataType != RawAscii) return true;
  const int n = s_.levels[0].count;
  if (n < 1) return refuse("Must specify raw data type and input file name before variable names!\n");
  if (rest.size() < 2 || rest[1] != '/') return refuse("Incorrect specification of ASCII missing information!\n");
  // Sized by the level-1 count, which is why the numl1var line has to come before this one.
  s_.missingCodes.assign(static_cast<std::size_t>(n), 0.0);
  const std::string word = rest.substr(2);
  std::string line;
  if (startsWithNoCase(word, "SAME")) {
    if (!next(line)) return refuse("Incorrect specification of ASCII missing information!\n");
    std::fill(s_.missingCodes.begin(), s_.missingCodes.end(), std::atof(line.c_str()));
    return true;
  }
  if (startsWithNoCase(word, "DIFFERENT")) {
    s_.differentCodes = 1;
    // Code lines are taken straight from the file, so the skipping of empty and # lines in run()
    // does not apply to them.
    for (double& code : s_.missingCodes) {
      if (!next(line)) return refuse("Incorrect specification of ASCII missing information!\n");
      code = std::atof(line.c_str());
    }
    return true;
  }
  return refuse("Incorrect specification of ASCII missing information!\n");
}

// Words match by prefix, so STAT and STATA both select RawStata. The type already in the state
// decides what is allowed: package types can replace one another, but ASCII can be neither entered
// nor left.
bool TemplateReader::rawTypeLine(const std::string& rest) {
  const std::string word = trimmedName(rest);
  int type = RawNone, filter = 0;
  if (startsWithNoCase(word, "ASCII")) type = RawAscii;
  else if (startsWithNoCase(word, "SYSTAT")) type = RawSystat, filter = 2002;
  else if (startsWithNoCase(word, "SAS")) type = RawSas, filter = 2001;
  else if (startsWithNoCase(word, "SPSS")) type = RawSpss, filter = 2000;
  else if (startsWithNoCase(word, "STAT")) type = RawStata, filter = 2003;
  else if (startsWithNoCase(word, "OTHER")) type = RawOther, filter = 2004;
  if (type == RawNone) return refuse("Sorry. wtrv can't do this yet");
  if ((type == RawAscii) != (s_.rawDataType == RawAscii)) return refuse("Cannot switch raw data types here");
  s_.rawDataType = type;
  if (filter != 0) s_.filterId = filter;
  return true;
}

bool TemplateReader::fileNameLine(int k, const std::string& rest) {
  if (s_.rawDataType == RawNone) return refuse("Must specify raw data type before input file name!\n");
  std::string name = skipBlanks(rest);
  if (s_.rawDataType == RawOther) {
    // The type follows the last " /"; paths may hold slashes of their own.
    std::size_t slash = name.rfind(" /");
    // Without a blank before a slash, the first slash is taken. For "a/b.dat /stata/se" the split
    // gives a/b.dat and stata/se, since the slash inside the type has no blank ahead of it.
    slash = slash == std::string::npos ? name.find('/') : slash + 1;
    const std::string type = slash == std::string::npos ? std::string() : trimmedName(name.substr(slash + 1));
    if (StatTransferTypeIndex(type) < 0) return refuse("Incorrect Stat/Transfer file type!");
    s_.statTransferType = type;
    name = name.substr(0, slash);
    while (!name.empty() && name.back() == ' ') name.pop_back();
  }
  lastLevel_ = k;
  s_.levels[static_cast<std::size_t>(k)].fileName = name;
  // For these types the header is read at once, because the variable blocks that follow look names
  // up in the level. ASCII names come from the variable block itself.
  if (s_.rawDataType == RawSystat || s_.rawDataType == RawSas || s_.rawDataType == RawSpss ||
      s_.rawDataType == RawStata) {
    std::FILE* probe = OpenFileHandle(name, false);
    if (probe == nullptr) return refuse("Cannot open " + name);
    std::fclose(probe);
    // A reader supplied by the caller takes the place of ReadPackageHeader; null selects the
    // latter.
    const bool read = readHeader_ ? readHeader_(s_, k) : ReadPackageHeader(s_, k, ui_);
    if (!read) return refuse("Cannot open " + name);
  }
  return true;
}

// Each line is looked up among the level-1 names, so the block must come after them. The flags are
// cleared first, so those of an earlier template do not survive.
bool TemplateReader::indicatorBlock() {
  if (!m_.isMultivariate) return refuse("indicator variables are only for the trvns!");
  if (!needFileSlot()) return refuse({});
  const MakeMdmLevel& level = s_.levels[0];
  s_.indicatorFlags.assign(static_cast<std::size_t>(level.count), 0);
  std::string line;
  int names = 0;
  while (next(line)) {
    if (startsWithNoCase(line, "*END INDICVARS")) return true;
    if (++names > level.count + 1) break;
    const std::string name = trimmedName(line);
    const int i = findName(level, name);
    if (i < 0) return refuse("Variable " + name + " not found!");
    s_.indicatorFlags[static_cast<std::size_t>(i)] = 1;
  }
  return refuse("Did not find *END INDICVARS!\n");
}

// An ASCII block defines the level's names in the order listed, while for other types it only
// marks names the level already holds. The *END line is the one successful way out.
bool TemplateReader::variableBlock(const std::string& word, int k, int idsExpected) {
  if (!needFileSlot()) return refuse({});
  MakeMdmLevel& level = s_.levels[static_cast<std::size_t>(k)];
  const std::string endLine = "*END " + word;
  std::string line;
  if (s_.rawDataType == RawAscii) {
    AllocLevelNames(level, level.count);
  } else {
    std::fill(level.selection.begin(), level.selection.end(), 0);
    const bool txk = isTxk(m_.modelType);
    // Lines without a known ID key are passed over until the expected number is found, so the ID
    // lines must stand ahead of the plain names.
    for (int found = 0; found < idsExpected;) {
      if (!next(line)) return refuse(formatted("Did not find enough %s id variables!\n", word));
      int role = 0;
      std::size_t keyLength = 0;
      // Role -1 belongs to the highest level, so level2id: means -1 in a two-level model and -2 in
      // a three-level one, the same numbering TemplateText uses.
      if (startsWithNoCase(line, "level3id:")) role = -1, keyLength = 9;
      else if (startsWithNoCase(line, "level2id:")) role = m_.levelCount == 2 ? -1 : -2, keyLength = 9;
      else if (txk && startsWithNoCase(line, "rowid:")) role = -1, keyLength = 6;
      else if (txk && startsWithNoCase(line, "colid:")) role = -2, keyLength = 6;
      if (role == 0) continue;
      const std::string name = trimmedName(std::string_view(line).substr(keyLength));
      const int i = findName(level, name);
      if (i < 0) return refuse("Variable " + name + " not found!");
      level.selection[static_cast<std::size_t>(i)] = role;
      ++found;
    }
  }
  int stored = 0;
  while (next(line)) {
    if (startsWithNoCase(line, endLine)) return true;
    if (line.size() > max_template_name) return refuse("Variable name " + line + " is too long!");
    const std::string name = trimmedName(line);
    if (s_.rawDataType == RawAscii) {
      // Too many names end in a refusal. Too few are accepted here and leave empty entries, which
      // CheckMakeMdmFields reports later.
      if (stored >= level.count) break;  // more names than the level's count
      level.names[static_cast<std::size_t>(stored)] = name;
      level.selection[static_cast<std::size_t>(stored)] = 1;
      ++stored;
    } else {
      const int i = findName(level, name);
      if (i < 0) return refuse("Variable " + name + " not found!");
      level.selection[static_cast<std::size_t>(i)] = 1;
    }
  }
  return refuse(formatted("Did not find %s!\n", endLine));
}

bool TemplateReader::run() {
  // These defaults stand in for lines the template lacks, and keep the settings of a previously
  // read template from showing through.
  s_.level1Missing = 0;
  s_.deletionTime = 1;
  s_.differentCodes = 0;
  f_ = OpenFileHandle(s_.templateName, false);
  if (f_ == nullptr) return refuse("Cannot open mdm template file");
  std::string line;
  const bool haveFirst = next(line);
  int type = 0;
  for (int t = 1; haveFirst && t <= 6 && type == 0; ++t) {
    // The blank after the type word keeps a word from matching a longer one that begins with it.
    if (startsWithNoCase(line, "#" + upper(modelTypeInfo(t).word) + " MDM CREATION TEMPLATE")) type = t;
  }
  if (type == 0) {
    return refuse("The specified mdm template file is not compatible\n"
                  "with this version of TRV2/TRV3/TRVN/TRVN2/TXK2/TXK3");
  }
  if (type != m_.modelType) return refuse(formatted("mdt file is for %s!", modelTypeInfo(type).engine));
  const int levels = m_.levelCount;
  while (next(line)) {
    // Lines with an unknown key are not refused either: they fall through the tests below without
    // effect.
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    const auto restAfter = [&](std::size_t n) { return line.substr(n); };
    bool ok = true;
    if (startsWithNoCase(line, "L1MISSING:")) {
      ok = missingLine(restAfter(10));
    } else if (startsWithNoCase(line, "TIMEOFDELETION:")) {
      const std::string w = skipBlanks(restAfter(15));
      if (startsWithNoCase(w, "N")) s_.deletionTime = 1;
      else if (startsWithNoCase(w, "A")) s_.deletionTime = 0;
    } else if (startsWithNoCase(line, "VKNOWN:")) {
      if (startsWithNoCase(skipBlanks(restAfter(7)), "Y")) ok = refuse("WTRV cannot handle v-known models. :(");
    } else if (startsWithNoCase(line, "GROWTHMODEL:")) {
      const std::string w = skipBlanks(restAfter(12));
      if (startsWithNoCase(w, "N")) s_.growthModel = 0;
      else if (startsWithNoCase(w, "Y")) s_.growthModel = 1;
      if (m_.modelType != 1) s_.growthModel = 0;
    } else if (startsWithNoCase(line, "RAWDATTYPE:")) {
      ok = rawTypeLine(restAfter(11));
    } else if (startsWithNoCase(line, "MDMNAME:")) {
      s_.mdmFileName = skipBlanks(restAfter(8));
    } else {
      static const char* const countKeys[] = {"NUML1VAR:", "NUML2VAR:", "NUML3VAR:", "NUMROWVAR:", "NUMCOLVAR:"};
      static const char* const formatKeys[] = {"L1FORMAT:", "L2FORMAT:", "L3FORMAT:", "ROWFORMAT:", "COLFORMAT:"};
      static const char* const fileKeys[] = {"L1FNAME:", "L2FNAME:", "L3FNAME:", "ROWFNAME:", "COLFNAME:"};
      // Runs parallel to the three key lists: row keys share index 1 with level 2, and col keys
      // share index 2 with level 3.
      static const int keyLevel[] = {0, 1, 2, 1, 2};
      bool handled = false;
      for (int i = 0; i < 5 && !handled; ++i) {
        const std::string_view keys[3] = {countKeys[i], formatKeys[i], fileKeys[i]};
        for (int kind = 0; kind < 3 && !handled; ++kind) {
          if (!startsWithNoCase(line, keys[kind])) continue;
          handled = true;
          const int k = keyLevel[i];
          const std::string rest = restAfter(keys[kind].size());
          if (kind == 0) {
            s_.levels[static_cast<std::size_t>(k)].count = std::atoi(rest.c_str());
            lastLevel_ = k;
          } else if (kind == 1) {
            if (s_.rawDataType == RawNone) {
              ok = refuse("Must specify raw data type before input file name!\n");
            } else {
              s_.levels[static_cast<std::size_t>(k)].format = rest;
              lastLevel_ = k;
            }
          } else {
            ok = fileNameLine(k, rest);
          }
        }
      }
      if (!handled && startsWithNoCase(line, "*BEGIN INDICVARS")) {
        handled = true;
        ok = indicatorBlock();
      }
      struct Block { const char* word; int level; int ids; };
      // ID counts follow from the number of levels: three levels expect 2 IDs in L1VARS, 2 in
      // L2VARS and 1 in L3VARS, while two levels expect 1 in each of the first two.
      const Block blocks[] = {{"L1VARS", 0, levels - 1}, {"L2VARS", 1, levels - 1}, {"L3VARS", 2, levels - 2},
                              {"ROWVARS", 1, 1}, {"COLVARS", 2, levels - 2}, {"CLUSVARS", 3, 1}};
      for (const Block& b : blocks) {
        if (handled || !startsWithNoCase(line, std::string("*BEGIN ") + b.word)) continue;
        handled = true;
        ok = variableBlock(b.word, b.level, b.ids);
      }
    }
    if (!ok) return false;
  }
  // Reached only when no line was refused, so a failed read leaves the changed mark as it was.
  s_.changed = 0;
  return true;
}

}  // namespace

// The model type must be set beforehand, because a template for another type is refused rather
// than switched to.
bool ReadMdmTemplate(const ModelState& m, MakeMdmState& s, Services& ui, PackageHeaderReader readPackageHeader) {
  TemplateReader reader(m, s, ui, readPackageHeader);
  return reader.run();
}

}  // namespace trv::wtrv
