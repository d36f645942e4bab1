/*
 * Converts variable names between free text and fixed 13-byte fields, and searches and edits lists
 * of them. Text enters through name_from_text, which pads with blanks; the justify functions then
 * shift or fold the bytes in place, and bare_name strips the padding again. Lookup compares the
 * first 8 bytes, so it relies on list records being right-justified as make_var_name leaves them.
 * The last functions tidy label lists, data file names and input lines.
 */
#include "base/names.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "shared/characters.h"

namespace trv {

namespace {

// The cast to unsigned char is required: std::toupper is undefined for negative values, which
// bytes above 127 can be where char is signed.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool same_ignoring_case(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view NameField::view() const {
  // The limit of 12 keeps the scan inside the array even when a field holds no NUL.
  const std::size_t len = ::strnlen(bytes.data(), name_field_size - 1);
  return std::string_view(bytes.data(), len);
}

// Not the same as NameField(), whose bytes are NULs: this one has a view of 12 blanks, the default
// an empty one, and == tells them apart.
NameField blank_name() { return name_from_text(""); }

std::string bare_name(const NameField& name) {
  std::string_view v = name.view();
  const std::size_t first = v.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = v.find_last_not_of(' ');
  return std::string(v.substr(first, last - first + 1));
}

NameField name_from_text(std::string_view text) {
  NameField f;
  for (std::size_t i = 0; i < 12; ++i) f.bytes[i] = i < text.size() ? text[i] : ' ';
  f.bytes[12] = '\0';
  return f;
}

NameField make_var_name(std::string_view name) {
  NameField f = name_from_text(engines::wholeCharactersIn(name, 8));
  justify_name_right(f, 8);
  return f;
}

NameField intercept_name(int level) {
  // Every level other than 1 and 3 gets the level-2 name. The names fill all 8 characters, so
  // justifying either way leaves them unchanged.
  return name_from_text(level == 1 ? "INTRCPT1" : level == 3 ? "INTRCPT3" : "INTRCPT2");
}

void justify_name_right(NameField& name, int width) {
  const std::size_t w = static_cast<std::size_t>(std::clamp(width, 1, 12));
  // the characters that fit in the width: a character of UTF-8 is never cut
  const std::size_t len = engines::wholeCharactersIn(name.view(), w).size();
  for (std::size_t i = 0; i < 12; ++i) {
    name.bytes[i] = (i < len && i < w) ? upper(name.bytes[i]) : ' ';
  }
  name.bytes[12] = '\0';
  // A blank name must leave here: the loop below shifts until a non-blank reaches w - 1 and would
  // never end.
  if (std::all_of(name.bytes.begin(), name.bytes.begin() + 12, [](char c) { return c == ' '; })) {
    return;
  }
  // One place per pass: "SES" in width 8 takes five passes to end at bytes 5 to 7.
  while (name.bytes[w - 1] == ' ') {
    for (std::size_t i = w - 1; i > 0; --i) name.bytes[i] = name.bytes[i - 1];
    name.bytes[0] = ' ';
  }
}

void justify_name_left(NameField& name) {
  auto& b = name.bytes;
  if (std::all_of(b.begin(), b.begin() + 12, [](char c) { return c == ' '; })) return;
  std::size_t lead = 0;
  while (lead < 8 && (b[lead] == ' ')) ++lead;
  if (lead == 0) return;
  // Copying upwards is safe in place, since each read lies ahead of the write. With lead 5, bytes
  // 5 to 7 land in 0 to 2 and the rest become blanks; bytes 8 to 11 are not touched.
  for (std::size_t i = 0; i < 8; ++i) b[i] = (i + lead < 8) ? b[i + lead] : ' ';
}

void justify_name_left_z(NameField& name) {
  auto& b = name.bytes;
  if (std::all_of(b.begin(), b.begin() + 12, [](char c) { return c == ' '; })) return;
  std::size_t lead = 0;
  while (lead < 8 && b[lead] == ' ') ++lead;
  // No early return for lead 0 here, because the tail must still be turned into NULs.
  for (std::size_t i = 0; i < 8; ++i) b[i] = (i + lead < 8) ? b[i + lead] : '\0';
  for (std::size_t i = 8; i < name_field_size; ++i) b[i] = '\0';
}

std::string pad_name(std::string_view text, std::size_t width) {
  std::size_t start = text.find_first_not_of(' ');
  std::string out;
  if (start != std::string_view::npos) {
    std::string_view rest = text.substr(start);
    out = std::string(rest.substr(0, rest.find(' ')));
  }
  // Resizing also cuts: a word longer than the width loses its end.
  out.resize(width, ' ');
  return out;
}

void cut_name_at_blank(NameField& name) {
  auto& b = name.bytes;
  const std::size_t len = name.view().size();
  std::size_t cut = 8;
  for (std::size_t i = 0; i < len; ++i) {
    if (b[i] == ' ') {
      cut = i;
      break;
    }
  }
  if (cut < name_field_size) b[cut] = '\0';
}

void trim_name_list(int n, NameList& list) {
  for (int i = 0; i <= n && i < static_cast<int>(list.size()); ++i) {
    NameField& f = list[static_cast<std::size_t>(i)];
    std::string_view v = f.view();
    v.remove_prefix(std::min(v.find_first_not_of(' '), v.size()));
    // The word has to be a copy, as v points into the field that is cleared next. It has at most
    // 12 characters, so the final NUL survives.
    const std::string word(v.substr(0, v.find(' ')));
    f = NameField();
    std::memcpy(f.bytes.data(), word.data(), word.size());
  }
}

int find_var_name(const NameList& list, int n, NameField& name) {
  // Done before the test of n, so the caller's name is changed even when nothing is searched.
  justify_name_right(name, 8);
  if (n < 0) return -1;
  for (int i = 0; i <= n && i < static_cast<int>(list.size()); ++i) {
    if (same_ignoring_case(list[static_cast<std::size_t>(i)].data(), name.data(), 8)) return i;
  }
  return -1;
}

void remove_name_entry(NameList& list, int index, int count, int kind) {
  if (kind != 0 || index < 0 || count > static_cast<int>(list.size())) return;
  // With count 4 and index 1, records 2 and 3 move to 1 and 2, and record 3 is blanked. The vector
  // keeps its size; lowering the count is left to the caller.
  for (int i = index; i + 1 < count; ++i) {
    list[static_cast<std::size_t>(i)] = list[static_cast<std::size_t>(i) + 1];
  }
  if (count > 0) list[static_cast<std::size_t>(count) - 1] = blank_name();
}

void remove_label_entry(std::vector<std::string>& labels, int index, int count, int kind) {
  if (kind < 1 || kind > 3 || index < 0 || count > static_cast<int>(labels.size())) return;
  for (int i = index; i + 1 < count; ++i) {
    labels[static_cast<std::size_t>(i)] = labels[static_cast<std::size_t>(i) + 1];
  }
  if (count > 0) labels[static_cast<std::size_t>(count) - 1] = std::string(12, ' ');
}

void add_data_extension(std::string& file_name, int raw_data_type) {
  if (raw_data_type != 5 && raw_data_type != 6) {
    // Folding comes before the search below, so "a.sys" of type 3 becomes "A.SYS" and gets no
    // second extension.
    for (char& c : file_name) c = upper(c);
  }
  const char* ext = raw_data_type == 3 ? ".SYS" : raw_data_type == 5 ? ".ssp" : raw_data_type == 6 ? ".sav" : nullptr;
  if (ext != nullptr && file_name.find(ext) == std::string::npos) file_name += ext;
}

void chop_line(std::string& line) {
  const std::size_t end = line.find('\n');
  if (end == std::string::npos) return;
  std::size_t cut = end;
  if (cut > 0 && line[cut - 1] == '\r') --cut;
  while (cut > 0 && line[cut - 1] == ' ') --cut;
  // For "ab  \r\n" cut goes from 5 to 2 and four characters are erased; text behind the line end
  // stays.
  line.erase(cut, end + 1 - cut);
}

}  // namespace trv
