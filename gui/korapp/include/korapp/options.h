// Option records of the desktop programs and their KorWin32.ini layout.  No Qt.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>
#include <string>

namespace korapp {

using Colour = std::uint32_t;  // red in the low byte, then green, then blue

struct LogPen {
  unsigned style = 0;
  int widthX = 1;
  int widthY = 1;
  Colour colour = 0;
};

struct LogBrush {
  unsigned style = 0;
  Colour colour = 0;
  long hatch = 0;
};

struct LogFont {
  int height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
  unsigned char italic = 0, underline = 0, strikeOut = 0, charSet = 0;
  unsigned char outPrecision = 0, clipPrecision = 0, quality = 0, pitchAndFamily = 0;
  std::string faceName;  // at most kFaceNameMax characters
  static constexpr std::size_t kFaceNameMax = 31;
};

// Path-diagram drawing options.
class CPathOption {
 public:
  CPathOption();
  CPathOption(const CPathOption&) = default;
  CPathOption& operator=(const CPathOption&) = default;  // every field

  LogPen pens[8];
  LogBrush brushes[8];
  LogFont fonts[8];
  Colour fontColours[8] = {};
  Colour varbarColours[8];
  int defRect[4] = {0, 0, 70, -40};  // left, top, right, bottom
  Colour drawColours[3] = {16777215, 12632256, 255};
  unsigned drawSwitches[5] = {0, 0, 1, 1, 0};
  std::uint32_t furtherSwitches[18] = {1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
};

// Editor font and two words; not kept in the ini file.
struct CEditOption {
  LogFont font;
  std::uint32_t words[2] = {};
};

struct CProjOption {
  long memory = 1024;
  unsigned toolbar[8] = {1, 1, 1, 1, 1, 1, 1, 1};
};

struct CDataOption {
  int width = 13;
  int decimals = 3;
  int alignment = 2;
};

// The option set: the four records.
struct COption {
  CPathOption path;
  CEditOption edit;
  CProjOption proj;
  CDataOption data;
};

// Private-profile text: sections of key=value lines in file order; section and key names
// compare without regard to case.
class IniFile {
 public:
  static IniFile parse(const std::string& text);  // LF, CRLF or CR line ends
  std::string format() const;                     // LF line ends
  const std::string* get(const std::string& section, const std::string& key) const;
  void set(const std::string& section, const std::string& key, const std::string& value);
  void remove(const std::string& section, const std::string& key);

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections_;
};

// Fills the records from the ini values; a missing key takes its default text and a value
// with fewer numbers than asked for leaves the remaining fields unchanged.
void loadOptions(const IniFile& ini, COption& options);
// The option set's keys and texts, merged into `ini` (other keys are kept).
void saveOptions(const COption& options, IniFile& ini);

// The recent-file list: "File1" ... "File<count>" of section "Recent File List", most
// recent first; reading stops at the first missing or empty entry.
std::vector<std::string> loadRecentFiles(const IniFile& ini, std::size_t count);
// Writes the list's entries and removes the keys beyond it up to `count`.
void saveRecentFiles(const std::vector<std::string>& files, std::size_t count, IniFile& ini);

// $XDG_CONFIG_HOME/KorWin32.ini, or $HOME/.config/KorWin32.ini.
std::string iniFilePath();

// The files the program wrote beside the user's (a procedure's or a wizard's command file), with
// a digest of what it wrote, kept across sessions: "File1" ... of section "Files Written", each
// "DIGEST PATH", most recent first; at most kWrittenFilesKept.
constexpr std::size_t kWrittenFilesKept = 200;
std::vector<std::pair<std::string, std::string>> loadWrittenFiles(const IniFile& ini);  // (path, digest)
void saveWrittenFiles(const std::vector<std::pair<std::string, std::string>>& files, IniFile& ini);
// Reads and writes the file; a missing file reads as empty.  Write errors are not reported.
IniFile readIniFile(const std::string& path);
bool writeIniFile(const std::string& path, const IniFile& ini);

}  // namespace korapp
