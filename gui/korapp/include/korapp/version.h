// Version record of the program: file and product versions, the text fields of the
// version block and the build date, and the About box's version texts.  No Qt.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace korapp {

class CVersionInfo {
 public:
  // Text fields in their order in the block.
  enum Field { Comments, CompanyName, FileDescription, FileVersion, InternalName, OriginalFilename,
               ProductName, ProductVersion, SpecialBuild, LegalCopyright, LegalTrademarks, PrivateBuild,
               kFields };
  static const char* const kFieldNames[kFields];

  // Fills the record from the program's own version block; 0 when it has none.
  int Read();
  // Fills the record from a block's texts (missing keys empty); "FileVersion" and
  // "ProductVersion" give the four numbers; 0 without a "FileVersion".
  int ReadBlock(const std::array<std::string, kFields>& texts, const std::string& buildDate);

  const std::string& text(Field f) const { return texts_[f]; }
  // major, minor, then the high and low halves of the least significant word; -1 unread
  const std::array<int, 4>& fileVersion() const { return fileVersion_; }
  const std::array<int, 4>& productVersion() const { return productVersion_; }
  int buildDay() const { return day_; }
  const std::string& buildMonth() const { return month_; }
  int buildYear() const { return year_; }

  // "%d.%02d" of the file version's major and minor numbers.
  std::string versionText() const;

 private:
  void parseBuildDate(const std::string& text);
  std::array<std::string, kFields> texts_;
  std::array<int, 4> fileVersion_{-1, -1, -1, -1};
  std::array<int, 4> productVersion_{-1, -1, -1, -1};
  int day_ = 0;
  std::string month_;
  int year_ = 0;
};

// A resource text used as a format: "%s" takes the next text, "%d" the next number,
// "%%" a percent sign; missing arguments give empty texts and 0.
std::string formatTemplate(const std::string& format, const std::vector<std::string>& texts,
                           const std::vector<int>& numbers);

}  // namespace korapp
