/*
 * Prepares runs of the external engine programs and interprets what they leave behind. A keyword
 * scan of the command file yields a code, which together with the run kind selects the engine, its
 * arguments, its working folder and the status text. After a run, the exit status, the ready
 * file's first line or the report is turned into a result or a message. The ready file is looked
 * up in the output's folder under a name fixed by the run kind. System files are copied under a
 * temporary name first, and an existing file is replaced or deleted only when its contents pass
 * isSystemFileCopy.
 */
#include "korapp/launcher.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "korutils/replace_ext.h"
#include "shared/filenames.h"

namespace korapp {

namespace fs = std::filesystem;

// Returns false only when the file cannot be opened; a readable file without a keyword gives true
// and code 0. The first piece that holds a keyword ends the scan.
bool scanOptionKeyword(const std::string& path, int& code) {
  code = 0;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  // The order matters: "OPTIONS" is also found inside "GZLMOPTIONS", so the longer word must be
  // tried first or code 4 would come out as 1.
  static const struct {
    const char* word;
    int code;
  } keywords[] = {{"GZLMOPTIONS", 4}, {"OPTIONS", 1}, {"CATFIRM:", 2}, {"CONFIRM:", 3}};
  char piece[128];
  while (code == 0 && std::fgets(piece, 127, f)) {  // at most 126 characters a piece
    std::string text(piece);
    if (text.empty()) continue;
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& k : keywords)
      if (text.find(k.word) != std::string::npos) {
        code = k.code;
        break;
      }
  }
  std::fclose(f);
  return true;
}

// engineDir is joined to the engine name as it stands, so it must end with its separator. A KORVEL
// run ignores code, and its flags are ignored by the other kinds.
EngineCommand engineCommand(const std::string& engineDir, const std::string& input,
                            const std::string& output, unsigned kind, int code, RunFlags flags) {
  EngineCommand c;
  if (kind == kKorvelRun) {
    c.engine = "korvel87";
    c.status = flags.noIter ? "Initializing, please wait ..." : "Running the KORVEL program, please wait ...";
    c.argv = {engineDir + c.engine, input, output, "-WIN"};
    if (flags.noSys) c.argv.push_back("-NOSYS");
    if (flags.empty) c.argv.push_back("-EMPTY");
    if (flags.noIter) c.argv.push_back("-NOITER");
    return c;
  }
  c.status = kind == kGvdCreation ? "Creating the GALVIR.GVD file, please wait ..."
                                  : "Running the GALVIR program, please wait ...";
  // The scanned code outranks the kind: 1 to 4 fix the engine even for a creation run, and the
  // kind decides for other codes.
  if (code == 4) c.engine = "DesignFit";
  else if (code >= 1 && code <= 3) c.engine = "nivostat7";
  else c.engine = kind == kGvdCreation ? "nivostat7" : "galvir27";
  std::string program = engineDir + c.engine;
  if (kind == kCommandRun && code >= 2 && code <= 4) {
    // these runs name no output: the engine works in the command file's folder, where the
    // file's relative names point and where its report belongs
    std::error_code ec;
    // The path is made absolute because a relative one would be resolved again from workDir:
    // "m/a.spl" would be sought as "m/m/a.spl".
    fs::path whole = fs::absolute(input, ec);
    if (ec) whole = input;
    c.workDir = whole.parent_path().string();
    c.argv = {program, whole.string()};
    if (code == 2) c.argv.push_back("-CATF");
    if (code == 3) c.argv.push_back("-CONF");
  } else if (kind == kGvdRun) {
    c.argv = {program, input, output, "-WIN", "-GVDFILE"};
  } else if (kind == kGvdCreation) {
    c.argv = {program, input, output};
  } else {
    // A command run with code 0 or 1 also ends here and names its output, unlike codes 2 to 4.
    c.argv = {program, input, output, "-WIN"};
  }
  return c;
}

bool writesReadyFile(const std::string& engine) { return engine == "korvel87" || engine == "galvir27"; }

// Takes the raw status from a wait call, not an exit code. A negative value, death by a signal and
// a nonzero exit code all give 0.
int resultFromExitStatus(int waitStatus) {
  return waitStatus >= 0 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0 ? 1 : 0;
}

// The empty name for other kinds, such as a creation run, tells the callers that there is no ready
// file to handle.
std::string readyFileName(unsigned kind) {
  if (kind == kKorvelRun) return "korready.fil";
  if (kind == kCommandRun || kind == kGvdRun) return "galready.fil";
  return "";
}

void removeReadyFile(const std::string& output, unsigned kind) {
  std::string name = readyFileName(kind);
  if (name.empty()) return;
  std::string wanted = engines::directoryPart(output) + name;
  std::error_code ec;
  // A file still found after a removal is another spelling of the name. The bound of 16 ends the
  // loop whatever the lookup returns.
  for (int guard = 0; guard < 16; ++guard) {  // every spelling, one at a time
    std::string found = engines::findExisting(wanted);
    if (!fs::exists(found, ec) || !fs::remove(found, ec)) break;
  }
}

// True means the file could be opened, even if its line held no numbers. Reading stops at the
// first word that does not start as a number: "0 3 abc 5" gives 0 and 3.
bool readReadyLine(const std::string& output, unsigned kind, std::vector<double>& values) {
  values.clear();
  std::string name = readyFileName(kind);
  if (name.empty()) return false;
  std::ifstream in(engines::findExisting(engines::directoryPart(output) + name), std::ios::binary);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  line = line.substr(0, 255);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream words(line);
  std::string w;
  while (words >> w) {
    char* end = nullptr;
    double v = std::strtod(w.c_str(), &end);
    if (end == w.c_str()) break;
    values.push_back(v);
  }
  return true;
}

// For a KORVEL run "0 0" gives result 1 and "1 0" gives 2, both with backups; "0 5" gives 3, "1 5"
// gives 4, and "2 5" or "0 -1" gives 1 without backups.
RunOutcome runOutcome(unsigned kind, const std::vector<double>& line1) {
  auto at = [&](std::size_t i) { return i < line1.size() ? line1[i] : 0.0; };
  RunOutcome r;
  if (kind == kKorvelRun) {
    if (line1.size() < 2) return r;  // fewer than two numbers: no result
    long a = static_cast<long>(at(0)), b = static_cast<long>(at(1));
    if (b == 0) {
      r.result = a == 1 ? 2 : 1;
      r.backups = true;
    } else if (b > 0 && a == 0) r.result = 3;
    else if (b > 0 && a == 1) r.result = 4;
    else r.result = 1;
  } else if (kind == kCommandRun || kind == kGvdRun) {
    // A missing first number reads as 0 here, so an empty line gives result 1.
    r.result = at(0) == 0 ? 1 : 0;
  }
  return r;
}

void backupSystemFiles(const std::string& input) {
  const char* pairs[][2] = {{".MSF", ".^MF"}, {".DSF", ".^DF"}};
  std::error_code ec;
  for (const auto& p : pairs) {
    std::string from = engines::findExisting(korutils::ReplaceExt(input, p[0]));
    if (fs::is_regular_file(from, ec)) copySystemFile(from, korutils::ReplaceExt(input, p[1]));
  }
}

// The last two letters of the name choose the test: ".^DF" and ".^MF" have one, while ".DSF" ends
// in "SF" and gives false.
bool isSystemFileCopy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char head[612] = {};
  in.read(head, sizeof head);
  // A short file leaves the rest of head zero, so the tests below must compare got before relying
  // on the bytes.
  const std::streamsize got = in.gcount();
  const std::string ext = path.size() >= 2 ? path.substr(path.size() - 2) : std::string();
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto word = [&head](int offset) {
    int32_t v;
    std::memcpy(&v, head + offset, 4);
    return v;
  };
  if (upper(ext) == "DF") {  // a data file starts with its 64-character title
    static const char kTitle[] = "KORVEL SYSTEM DATA FILE";
    return got >= 64 && std::memcmp(head, kTitle, sizeof kTitle - 1) == 0;
  }
  if (upper(ext) == "MF") {  // a model file's header: its counts and groups in range
    if (got < static_cast<std::streamsize>(sizeof head)) return false;
    for (int offset : {212, 216, 220, 224})
      if (word(offset) < 0 || word(offset) > 65535) return false;
    // Unlike the four values above, this one may not be 0.
    return word(232) >= 1 && word(232) <= 65535;
  }
  if (upper(ext) == "JF")  // a project file is binary from its first bytes on: never text
    return got >= 16 && std::memchr(head, 0, static_cast<size_t>(std::min<std::streamsize>(got, 64))) != nullptr;
  return false;
}

bool copySystemFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  const std::string existing = engines::findExisting(to);
  if (fs::exists(existing, ec) && !isSystemFileCopy(existing)) return false;  // the user's file stays
  // The temporary file lies in the target's folder, so the rename stays on one file system and
  // replaces the target in one step; a failed copy leaves the old file whole.
  std::string work = existing + ".XXXXXX";
  const int fd = ::mkstemp(work.data());
  if (fd < 0) return false;
  ::close(fd);
  // mkstemp has already created the file, so without overwrite_existing the copy would fail.
  if (!fs::copy_file(from, work, fs::copy_options::overwrite_existing, ec) || ec) {
    fs::remove(work, ec);
    return false;
  }
  fs::rename(work, existing, ec);
  if (ec) fs::remove(work, ec);
  return !ec;
}

void removeSystemFileCopy(const std::string& path) {
  const std::string existing = engines::findExisting(path);
  if (isSystemFileCopy(existing)) std::remove(existing.c_str());
}

// Reading consumes the file: it is deleted at the end, so a second call returns 0 until a new one
// is written. A null pointer skips its word but keeps the position, and missing words leave their
// targets unchanged.
int GetKorReadyFil(const std::string& path, long* l1, long* l2, long* l3, double* d1, double* d2,
                   double* d3, long* l4, long* l5, long* l6) {
  std::string file = engines::findExisting(engines::directoryPart(path) + "korready.fil");
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  std::string line;
  std::getline(in, line);
  in.close();
  std::istringstream words(line.substr(0, 255));
  long* longs[] = {l1, l2, l3, nullptr, nullptr, nullptr, l4, l5, l6};
  double* doubles[] = {nullptr, nullptr, nullptr, d1, d2, d3, nullptr, nullptr, nullptr};
  std::string w;
  for (int i = 0; i < 9 && (words >> w); ++i) {
    if (i >= 3 && i <= 5) {
      if (doubles[i]) *doubles[i] = std::strtod(w.c_str(), nullptr);
    } else if (longs[i]) {
      *longs[i] = std::strtol(w.c_str(), nullptr, 10);
    }
  }
  std::error_code ec;
  fs::remove(file, ec);
  return 1;
}

// Collects up to 12 message lines, one reason per tagged or boxed message. Lines that are passed
// over do not count towards the limit.
std::string RunFailureReason(const std::string& report) {
  std::ifstream in(report, std::ios::binary);
  std::string line;
  std::vector<std::string> reasons;
  bool inMessage = false, inBox = false;
  const std::size_t kMaxLines = 12;
  std::size_t lines = 0;
  auto add = [&reasons](const std::string& words, bool newReason) {
    if (newReason || reasons.empty()) reasons.push_back(words);
    else if (!words.empty()) reasons.back() += (reasons.back().empty() ? "" : " ") + words;
  };
  while (lines < kMaxLines && std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const std::size_t start = line.find_first_not_of(' ');
    const std::string text = start == std::string::npos ? std::string() : line.substr(start);
    const bool tagged = text.rfind("F_A_T_A_L", 0) == 0 || text.rfind("S_Y_N_T_A_X", 0) == 0 ||
                        text.rfind("W_A_R_N_I_N_G", 0) == 0;
    if (tagged) {
      // the words after the tag's colon
      const std::size_t colon = text.find(':');
      std::string words = colon == std::string::npos ? text : text.substr(colon + 1);
      // If nothing but blanks follows the colon, the search gives npos and erase empties the
      // string; the reason then starts with its first continuation line.
      words.erase(0, words.find_first_not_of(' '));
      add(words, true);
      ++lines;
      inMessage = true;
      inBox = false;
    } else if (!text.empty() && text.front() == '*') {
      // a boxed message ("* WARNING:" or "* ERROR:" and its lines between stars)
      inMessage = false;
      if (text.find_first_not_of('*') == std::string::npos) {
        inBox = false;
        continue;
      }
      // A lone "*" was caught by the test above, so the text has at least two characters and
      // size() - 2 cannot wrap around.
      std::string inner = text.substr(1, text.back() == '*' ? text.size() - 2 : std::string::npos);
      inner.erase(0, inner.find_first_not_of(' '));
      while (!inner.empty() && inner.back() == ' ') inner.pop_back();
      for (const char* label : {"WARNING:", "ERROR:"}) {
        if (inner.rfind(label, 0) != 0) continue;
        std::string words = inner.substr(std::string(label).size());
        words.erase(0, words.find_first_not_of(' '));
        add(words, true);
        ++lines;
        inBox = true;
        // Emptied so that the label's line is not added a second time as a box line below.
        inner.clear();
      }
      if (inBox && !inner.empty()) {
        add(inner, false);
        ++lines;
      }
    } else if (inMessage && start != std::string::npos && start >= 20) {
      add(text, false);  // a continuation line of the message
      ++lines;
    } else {
      // Any other line, a blank one included, ends the current message, so later indented text is
      // not joined to it.
      inMessage = inBox = false;
    }
  }
  std::string reason;
  for (const std::string& r : reasons) reason += (reason.empty() ? "" : "\n") + r;
  return reason;
}

std::string RunStoppedText(const std::string& report) {
  const std::string reason = RunFailureReason(report);
  if (!reason.empty()) return "The run stopped:\n" + reason;
  const std::size_t slash = report.find_last_of("/\\");
  return "The run stopped without ending normally; " + report.substr(slash == std::string::npos ? 0 : slash + 1) +
         " may say why.";
}

}  // namespace korapp
