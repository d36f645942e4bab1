/*
 * Holds the program's version details and builds texts from them. Read collects the built-in
 * strings and passes them to ReadBlock, which resets the object, then derives the version numbers
 * and the build date. The separate formatTemplate fills placeholders in a text from lists of
 * values.
 */
#include "korapp/version.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "korapp_version.h"  // generated at configure time

namespace korapp {

const char* const CVersionInfo::kFieldNames[kFields] = {
    "Comments",     "CompanyName",     "FileDescription", "FileVersion",    "InternalName", "OriginalFilename",
    "ProductName",  "ProductVersion",  "SpecialBuild",    "LegalCopyright", "LegalTrademarks", "PrivateBuild"};

namespace {

// "a.b.c.d": missing parts 0
std::array<int, 4> versionNumbers(const std::string& text) {
  std::array<int, 4> v{0, 0, 0, 0};
  std::istringstream in(text);
  std::string part;
  // "2.5" gives 2, 5, 0, 0; parts after the fourth are ignored, and a part that does not start
  // with a number counts as 0.
  for (int i = 0; i < 4 && std::getline(in, part, '.'); ++i) v[static_cast<std::size_t>(i)] = std::atoi(part.c_str());
  return v;
}

}  // namespace

int CVersionInfo::Read() {
  std::array<std::string, kFields> texts;
  texts[FileDescription] = "KORVEL Windows Application";
  texts[FileVersion] = KORAPP_FILE_VERSION;
  texts[InternalName] = "KorWin32";
  texts[OriginalFilename] = "KorWin32";
  texts[ProductName] = "KORVEL";
  texts[ProductVersion] = KORAPP_FILE_VERSION;
  return ReadBlock(texts, KORAPP_BUILD_DATE);
}

int CVersionInfo::ReadBlock(const std::array<std::string, kFields>& texts, const std::string& buildDate) {
  *this = CVersionInfo();
  // Returns 0 with the object already reset, so no details of an earlier read remain.
  if (texts[FileVersion].empty()) return 0;
  texts_ = texts;
  fileVersion_ = versionNumbers(texts[FileVersion]);
  productVersion_ = versionNumbers(texts[ProductVersion]);
  parseBuildDate(buildDate);
  return 1;
}

void CVersionInfo::parseBuildDate(const std::string& text) {
  // day number at the start, the month up to the first comma, the year after it
  const char* p = text.c_str();
  char* end = nullptr;
  long day = std::strtol(p, &end, 10);
  // For "12 March, 2024" the day is 12, the rest is " March, 2024", and the month becomes "March"
  // once its leading blank is erased.
  std::string rest(end);
  std::size_t comma = rest.find(',');
  std::string month = rest.substr(0, comma);
  month.erase(0, month.find_first_not_of(' ') == std::string::npos ? month.size() : month.find_first_not_of(' '));
  long year = comma == std::string::npos ? 0 : std::strtol(rest.c_str() + comma + 1, nullptr, 10);
  // The date is taken whole or cleared whole. The test on end requires that a day number was
  // actually read; years run from 1995 to 9999.
  if (end != p && day >= 0 && day < 32 && !month.empty() && year > 1994 && year <= 9999) {
    day_ = static_cast<int>(day);
    month_ = month;
    year_ = static_cast<int>(year);
  } else {
    day_ = 0;
    month_.clear();
    year_ = 0;
  }
}

std::string CVersionInfo::versionText() const {
  char buf[32];
  // The second number is padded to two digits, so 2 and 5 give "2.05".
  std::snprintf(buf, sizeof buf, "%d.%02d", fileVersion_[0], fileVersion_[1]);
  return buf;
}

// Texts and numbers are used up in separate sequences: "%s %d%%" with "Run" and 5 gives "Run 5%".
// When a list runs out, %s adds nothing and %d adds 0.
std::string formatTemplate(const std::string& format, const std::vector<std::string>& texts,
                           const std::vector<int>& numbers) {
  std::string out;
  std::size_t t = 0, n = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A lone "%" at the very end is copied as it is, which also keeps the read of the next
    // character within the string.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    char c = format[++i];
    if (c == 's') out += t < texts.size() ? texts[t++] : std::string();
    else if (c == 'd') out += std::to_string(n < numbers.size() ? numbers[n++] : 0);
    else if (c == '%') out += '%';
    else {
      out += '%';
      out += c;
    }
  }
  return out;
}

}  // namespace korapp
