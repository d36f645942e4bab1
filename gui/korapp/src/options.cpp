/*
 * Translates between the ini text of the settings file, the option structures and two numbered
 * file lists. Reading goes from readIniFile through IniFile::parse to the load functions; saving
 * goes from the save functions, which change an IniFile in place, through format to writeIniFile.
 * The save functions touch just their own keys, so an IniFile that was read first keeps its other
 * entries. Each option value is a packed list whose field order loadOptions and saveOptions must
 * share.
 */
#include "korapp/options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace korapp {

// These values remain wherever loadOptions cannot read a field. An absent key is different: its
// default text in loadOptions is read over them, so brush 1 starts as 8355711 but becomes 16777088
// after loading an empty ini. Weight, quality, pitch and the varbar colours other than 0 and 2 are
// neither loaded nor saved here, so they come from this constructor.
CPathOption::CPathOption() {
  const Colour penColour[8] = {0, 0, 0, 0, 12632256, 8323072, 32639, 0};
  const Colour brushColour[8] = {12632256, 8355711, 65280, 32512,
                                 12632256, 12632256, 12632256, 12632256};
  const Colour varbar[8] = {8355584, 6777217, 12632256, 6777217, 6777217, 6777217, 6777217, 6777217};
  for (int i = 0; i < 8; ++i) {
    pens[i].colour = penColour[i];
    brushes[i].colour = brushColour[i];
    LogFont& f = fonts[i];
    f.height = i == 7 ? -15 : -10;
    f.weight = 400;
    f.quality = 2;
    f.pitchAndFamily = 0x22;
    f.faceName = "Courier New";
    varbarColours[i] = varbar[i];
  }
}

// ---- ini text ----

namespace {

bool sameName(const std::string& a, const std::string& b) {
  // Equal lengths let one index serve both strings below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Folds case the same way as sameName, so parse finds the same names equal as get, set and remove
// do.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  // Length is last minus first plus one: for "  ab " the blanks end at 2 and the last letter is at
  // 3, giving 2 characters.
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

// Keeps sections and keys in file order and drops comments, lines without "=" and entries ahead of
// the first section, so format does not write those back. A section that appears twice is merged
// into its first appearance.
IniFile IniFile::parse(const std::string& text) {
  IniFile ini;
  // the sections and each section's keys by their upper-case names: a file of many keys
  // or sections is read in one pass
  std::unordered_map<std::string, std::size_t> sections;
  // Runs parallel to ini.sections_: both grow together, so one index in current selects a section
  // and its set of used keys.
  std::vector<std::unordered_set<std::string>> keys;
  std::size_t current = 0;
  bool inSection = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(pos, end - pos));
    pos = end;
    // Takes "\r\n" as one line end and also either character alone. Since the line stopped at one
    // of them or at the end of the text, the loop moves forward each time.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::size_t close = line.find(']');
      // The second argument is a length counted from index 1: in "[Data]" the bracket closes at 5,
      // so 4 characters are taken. Without a closing bracket the rest of the line is the name.
      std::string name = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // The size is the index a new section is about to get. For a known name emplace changes
      // nothing and returns the earlier index.
      const auto [at, added] = sections.emplace(upper(name), ini.sections_.size());
      if (added) {
        ini.sections_.push_back({name, {}});
        keys.emplace_back();
      }
      current = at->second;
      inSection = true;
      continue;
    }
    std::size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    // The first of two equal keys wins. The split is at the first "=", so a value may itself
    // contain that character.
    if (keys[current].insert(upper(key)).second)
      ini.sections_[current].entries.emplace_back(key, trim(line.substr(eq + 1)));
  }
  return ini;
}

std::string IniFile::format() const {
  std::string out;
  for (const Section& s : sections_) {
    out += "[" + s.name + "]\n";
    for (const auto& e : s.entries) out += e.first + "=" + e.second + "\n";
  }
  return out;
}

// Returns a pointer into this object, which a later set or remove may invalidate. A null result
// means the key is absent; a key with an empty value gives a pointer to an empty string.
const std::string* IniFile::get(const std::string& section, const std::string& key) const {
  for (const Section& s : sections_)
    if (sameName(s.name, section))
      for (const auto& e : s.entries)
        if (sameName(e.first, key)) return &e.second;
  return nullptr;
}

// An existing key keeps its place and its spelling, and just the value changes. A new key goes to
// the end of its section, and a new section to the end of the file.
void IniFile::set(const std::string& section, const std::string& key, const std::string& value) {
  for (Section& s : sections_) {
    if (!sameName(s.name, section)) continue;
    for (auto& e : s.entries)
      if (sameName(e.first, key)) {
        e.second = value;
        return;
      }
    s.entries.emplace_back(key, value);
    return;
  }
  sections_.push_back({section, {{key, value}}});
}

void IniFile::remove(const std::string& section, const std::string& key) {
  for (Section& s : sections_)
    if (sameName(s.name, section))
      for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
        if (sameName(it->first, key)) {
          // The erase invalidates the iterator, so the loop must not go on. One erase is enough
          // because parse and set keep a key once per section. A section left empty stays, heading
          // included.
          s.entries.erase(it);
          return;
        }
}

// ---- option values ----

namespace {

// Sequential reader of one value in the manner of sscanf: numbers skip leading white
// space, literals must match; the first failure stops every later read.
class ValueScan {
 public:
  // Keeps a reference, so the string must outlive the scan; the callers hold it in a local
  // variable for that reason.
  explicit ValueScan(const std::string& s) : s_(s) {}
  bool ok() const { return ok_; }
  template <typename T>
  void num(T& out) {
    // On failure out is left as it was, which is how fields keep their earlier values. In "8, 2"
    // the first call reads 8 and stops at the comma; after lit the next call skips the blank and
    // reads 2.
    if (!ok_) return;
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    const char* begin = s_.c_str() + pos_;
    char* end = nullptr;
    long v = std::strtol(begin, &end, 10);
    if (end == begin) {
      ok_ = false;
      return;
    }
    pos_ += static_cast<std::size_t>(end - begin);
    out = static_cast<T>(v);
  }
  // Unlike num, this skips no blanks: "8 ,2" fails at the blank after the 8.
  void lit(char c) {
    if (!ok_) return;
    if (pos_ < s_.size() && s_[pos_] == c) ++pos_;
    else ok_ = false;
  }
  // "%[^;]": one or more characters up to the next semicolon
  void upTo(char stop, std::string& out) {
    if (!ok_) return;
    std::size_t end = s_.find(stop, pos_);
    if (end == std::string::npos) end = s_.size();
    // An empty run is a failure, also at the end of the text. On success the stop character is
    // left unread, for the next lit to match.
    if (end == pos_) {
      ok_ = false;
      return;
    }
    out = s_.substr(pos_, end - pos_);
    pos_ = end;
  }

 private:
  const std::string& s_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The default serves only when the key is absent. A key with an empty value returns empty text, on
// which the first read fails, so the fields stay unchanged.
std::string valueOr(const IniFile& ini, const char* section, const char* key, const std::string& def) {
  const std::string* v = ini.get(section, key);
  // the profile reader's buffer holds 319 characters
  return v ? v->substr(0, 319) : def;
}

// Separators go between the groups, not after the last: repeat("a", 3, ';') gives "a;a;a".
std::string repeat(const std::string& group, int n, char sep) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? std::string(1, sep) : "") + group;
  return s;
}

template <typename T>
std::string joined(const T* values, int n, char sep) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? std::string(1, sep) : "") + std::to_string(values[i]);
  return s;
}

const char kPath[] = "Path Diagram";
const char kProject[] = "Project";
const char kData[] = "Data";

}  // namespace

// Each block scans one value with its own ValueScan, so a malformed value ends just its own
// reading. Fields before the fault are taken and the later ones keep what o held: a format of
// "10,x" sets the width to 10 and leaves decimals and alignment.
void loadOptions(const IniFile& ini, COption& o) {
  CPathOption& p = o.path;
  {
    std::string v = valueOr(ini, kPath, "pen", "0,1,0;0,1,0;0,1,0;0,1,0;0,1,12632256;0,1,8323072;0,1,32639;0,1,0");
    ValueScan sc(v);
    for (int i = 0; i < 8; ++i) {
      if (i) sc.lit(';');
      sc.num(p.pens[i].style);
      sc.lit(',');
      sc.num(p.pens[i].widthX);
      sc.lit(',');
      sc.num(p.pens[i].colour);
    }
  }
  {
    std::string v = valueOr(ini, kPath, "brush", "12632256;16777088;65280;65535;12632256;12632256;12632256;12632256");
    ValueScan sc(v);
    for (int i = 0; i < 8; ++i) {
      if (i) sc.lit(';');
      sc.num(p.brushes[i].colour);
    }
  }
  {
    // A group is height, escapement, italic, underline, strikeout, colour and face name. The face
    // comes last because it runs up to the semicolon and may contain blanks or commas.
    std::string v = valueOr(ini, kPath, "font", repeat("-10,0,0,0,0,0,Courier New", 8, ';'));
    ValueScan sc(v);
    for (int i = 0; i < 8; ++i) {
      LogFont& f = p.fonts[i];
      if (i) sc.lit(';');
      sc.num(f.height);
      sc.lit(',');
      sc.num(f.escapement);
      sc.lit(',');
      sc.num(f.italic);
      sc.lit(',');
      sc.num(f.underline);
      sc.lit(',');
      sc.num(f.strikeOut);
      sc.lit(',');
      sc.num(p.fontColours[i]);
      sc.lit(',');
      // Read into a local first, so that a failed read leaves the face name alone and a long one
      // is cut to kFaceNameMax.
      std::string face;
      sc.upTo(';', face);
      if (sc.ok()) f.faceName = face.substr(0, LogFont::kFaceNameMax);
    }
  }
  {
    std::string v = valueOr(ini, kPath, "varbar", "8355584,12632256");
    ValueScan sc(v);
    // The text has two numbers, which belong to entries 0 and 2 of the array; saveOptions writes
    // the same two.
    sc.num(p.varbarColours[0]);
    sc.lit(',');
    sc.num(p.varbarColours[2]);
  }
  {
    std::string v = valueOr(ini, kPath, "defrect", "0,0,70,-40");
    ValueScan sc(v);
    for (int i = 0; i < 4; ++i) {
      if (i) sc.lit(',');
      sc.num(p.defRect[i]);
    }
  }
  {
    std::string v = valueOr(ini, kPath, "draw", "16777215,12632256,0,0,1,0,0");
    ValueScan sc(v);
    sc.num(p.drawColours[0]);
    sc.lit(',');
    sc.num(p.drawColours[1]);
    for (int i = 0; i < 5; ++i) {
      sc.lit(',');
      sc.num(p.drawSwitches[i]);
    }
  }
  {
    std::string v = valueOr(ini, kProject, "memory", "1024");
    ValueScan sc(v);
    sc.num(o.proj.memory);
  }
  {
    std::string v = valueOr(ini, kProject, "toolbar", "1,1,1,1,1,0,1,0");
    ValueScan sc(v);
    for (int i = 0; i < 8; ++i) {
      if (i) sc.lit(',');
      sc.num(o.proj.toolbar[i]);
    }
  }
  {
    std::string v = valueOr(ini, kData, "format", "8,2,2");
    ValueScan sc(v);
    sc.num(o.data.width);
    sc.lit(',');
    sc.num(o.data.decimals);
    sc.lit(',');
    sc.num(o.data.alignment);
  }
}

// Writes the values in exactly the order loadOptions reads them, so a change to one needs the same
// change in the other. Eight groups like the default font text make 207 characters, within the 319
// that valueOr returns.
void saveOptions(const COption& o, IniFile& ini) {
  const CPathOption& p = o.path;
  std::string pen, brush, font;
  for (int i = 0; i < 8; ++i) {
    const char* sep = i ? ";" : "";
    pen += sep + std::to_string(p.pens[i].style) + "," + std::to_string(p.pens[i].widthX) + "," +
           std::to_string(p.pens[i].colour);
    brush += sep + std::to_string(p.brushes[i].colour);
    const LogFont& f = p.fonts[i];
    font += sep + std::to_string(f.height) + "," + std::to_string(f.escapement) + "," +
            std::to_string(f.italic) + "," + std::to_string(f.underline) + "," +
            std::to_string(f.strikeOut) + "," + std::to_string(p.fontColours[i]) + "," + f.faceName;
  }
  ini.set(kPath, "pen", pen);
  ini.set(kPath, "brush", brush);
  ini.set(kPath, "font", font);
  ini.set(kPath, "varbar", std::to_string(p.varbarColours[0]) + "," + std::to_string(p.varbarColours[2]));
  ini.set(kPath, "defrect", joined(p.defRect, 4, ','));
  ini.set(kPath, "draw", joined(p.drawColours, 2, ',') + "," + joined(p.drawSwitches, 5, ','));
  ini.set(kProject, "memory", std::to_string(o.proj.memory));
  ini.set(kProject, "toolbar", joined(o.proj.toolbar, 8, ','));
  ini.set(kData, "format", std::to_string(o.data.width) + "," + std::to_string(o.data.decimals) + "," +
                               std::to_string(o.data.alignment));
}

namespace {
const char kRecent[] = "Recent File List";
// Indexes count from 0 and keys from 1, so index 0 is "File1". Both file lists use these keys,
// each in its own section.
std::string recentKey(std::size_t k) { return "File" + std::to_string(k + 1); }
}  // namespace

std::vector<std::string> loadRecentFiles(const IniFile& ini, std::size_t count) {
  std::vector<std::string> files;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string* v = ini.get(kRecent, recentKey(k));
    // The first gap ends the list: with File1 and File3 present, just File1 is returned.
    if (!v || v->empty()) break;
    files.push_back(*v);
  }
  return files;
}

// Keys between the end of the list and count are removed; otherwise a shortened list would be
// followed by names from the earlier, longer one.
void saveRecentFiles(const std::vector<std::string>& files, std::size_t count, IniFile& ini) {
  for (std::size_t k = 0; k < count; ++k) {
    if (k < files.size()) ini.set(kRecent, recentKey(k), files[k]);
    else ini.remove(kRecent, recentKey(k));
  }
}

namespace {
const char kWritten[] = "Files Written";
}  // namespace

std::vector<std::pair<std::string, std::string>> loadWrittenFiles(const IniFile& ini) {
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t k = 0; k < kWrittenFilesKept; ++k) {
    const std::string* v = ini.get(kWritten, recentKey(k));
    if (!v || v->empty()) break;
    // An entry is stored as the pair's second part, a blank, then its first part. Splitting at the
    // first blank lets the first part contain blanks, but the second must have none: "abc my file"
    // gives {"my file", "abc"}. An entry that lacks either the blank or text after it is skipped
    // without ending the list.
    const std::size_t blank = v->find(' ');
    if (blank == std::string::npos || blank + 1 >= v->size()) continue;
    files.emplace_back(v->substr(blank + 1), v->substr(0, blank));
  }
  return files;
}

void saveWrittenFiles(const std::vector<std::pair<std::string, std::string>>& files, IniFile& ini) {
  for (std::size_t k = 0; k < kWrittenFilesKept; ++k) {
    if (k < files.size()) ini.set(kWritten, recentKey(k), files[k].second + " " + files[k].first);
    else ini.remove(kWritten, recentKey(k));
  }
}

std::string iniFilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string dir;
  // A variable that is set but empty counts as unset.
  if (xdg && *xdg) dir = xdg;
  else if (const char* home = std::getenv("HOME")) dir = std::string(home) + "/.config";
  else dir = ".";
  return dir + "/KorWin32.ini";
}

IniFile readIniFile(const std::string& path) {
  // the settings are a short text file: a device or a file of megabytes is not one, and the
  // defaults serve instead
  constexpr std::uintmax_t kIniLimit = 1 << 20;
  std::error_code ec;
  // The file type is tested first, so the size is asked only of a regular file; the final ec
  // catches a failed size query. A missing file also ends here, and the empty result makes
  // loadOptions use its default texts.
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) > kIniLimit || ec)
    return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return IniFile::parse(text.str());
}

bool writeIniFile(const std::string& path, const IniFile& ini) {
  // written whole beside the file, then put in its place: a failed write leaves the earlier one;
  // the settings folder is made when there is none yet
  std::error_code made;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // The error code is not examined here: if the folder could not be made, opening the part file
  // fails and is reported below.
  if (!folder.empty()) std::filesystem::create_directories(folder, made);
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << ini.format();
    // Closing flushes the buffered text, so the test that follows also sees errors that appear
    // only at that point, before the rename replaces the earlier file.
    out.close();
    if (!out) {
      std::remove(part.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  if (ec) std::remove(part.c_str());
  return !ec;
}

}  // namespace korapp
