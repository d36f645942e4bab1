// Fixed-width variable names: 13-byte name fields (12 characters and a NUL).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trv {

constexpr std::size_t name_field_size = 13;   // 12 characters and a terminator
constexpr std::size_t label_field_size = 30;  // fixed-effect labels

// One 13-byte name record as stored in name lists and MDM files.
struct NameField {
  std::array<char, name_field_size> bytes{};

  NameField() { bytes.fill('\0'); }
  // The characters up to the first NUL (at most 12).
  std::string_view view() const;
  std::string str() const { return std::string(view()); }
  char* data() { return bytes.data(); }
  const char* data() const { return bytes.data(); }
  bool operator==(const NameField&) const = default;
};

using NameList = std::vector<NameField>;

// Twelve blanks and a NUL.
NameField blank_name();
// Name of a variable as written in command files, equations and messages: the stored
// field without its padding ("     SES    " -> "SES").
std::string bare_name(const NameField& name);
// `text` (at most 12 characters kept) blank-padded to 12 characters.
NameField name_from_text(std::string_view text);
// The stored form of a variable name: upper case, right-justified in 8
// characters, then four blanks ("ses" -> "     SES    "); the MDM file keeps 8 bytes of a
// name, the whole characters of UTF-8 that fit in them.
NameField make_var_name(std::string_view name);
// "INTRCPT1" / "INTRCPT2" / "INTRCPT3" followed by four blanks.
NameField intercept_name(int level);

// --> width <= 12: upper-cases the name within `width` and right-justifies it there.
void justify_name_right(NameField& name, int width);
// Left-justifies within 8 characters, blank-filled (not when all 12 are blank).
void justify_name_left(NameField& name);
// As justify_name_left, but vacated characters become NULs and the field ends after 8.
void justify_name_left_z(NameField& name);
// Leading blanks stripped, cut at the first blank, blank-filled to exactly `width`.
std::string pad_name(std::string_view text, std::size_t width);
// Ends the name at its first blank within 12 characters, else after 8.
void cut_name_at_blank(NameField& name);
// Records 0..n: leading blanks removed, ended at the first blank.
void trim_name_list(int n, NameList& list);
// <-> name is right-justified in place (width 8); index of the first record
// 0..n equal over 8 characters ignoring case, or -1.
int find_var_name(const NameList& list, int n, NameField& name);
// Removes record `index` of a list of `count` records (kind 0: name fields);
// the last record becomes blank.  Other kinds do nothing here.
void remove_name_entry(NameList& list, int index, int count, int kind);
// Label variant (kinds 1 to 3: label records held as strings).
void remove_label_entry(std::vector<std::string>& labels, int index, int count, int kind);
// Appends the data extension of raw data types 3, 5 and 6 (see .cpp).
void add_data_extension(std::string& file_name, int raw_data_type);
// Removes the first line end and the blanks just before it.
void chop_line(std::string& line);

}  // namespace trv
