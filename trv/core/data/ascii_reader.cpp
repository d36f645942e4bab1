/*
 * Reads raw data one record at a time into IDs and values, for ASCII data by walking the items of
 * a fixed-column format along the current line. read_raw_case chooses the reader by data type; the
 * ASCII path runs through read_ascii_case to read_ascii_record. The RawLevel passed along holds
 * the source, the current line, the column and the parsed format, so each ASCII call continues on
 * the line after the previous record. That path returns 0 for a record and -1 when the lines run
 * out, and it stops the run on data that do not fit.
 */
#include "data/ascii_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/console.h"
#include "base/engine.h"
#include "base/fatal.h"
#include "data/dbms_reader.h"
#include "data/package_readers.h"
#include "shared/list_input.h"
#include "shared/plain_data.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace trv {

namespace {

// A line of blanks (a space, a tab and the other control characters of raw data, a DOS end-of-file
// mark among them).
bool is_blank_line(const std::string& line) { return std::all_of(line.begin(), line.end(), engines::isDataBlank); }

// Moves the level to its next line; `skip_blank` passes over blank lines.
bool next_line(RawLevel& level, bool skip_blank) {
  level.have_line = false;
  level.column = 0;
  if (!level.source) return false;
  while (level.source->read_line(level.line)) {
    // Blank lines that are passed over count too, so the number in a message matches the line in
    // the file.
    ++level.line_number;
    if (skip_blank && is_blank_line(level.line)) continue;
    level.have_line = true;
    return true;
  }
  return false;
}

// The file and line of a record that does not fit the format.
void say_where(Engine& e, const RawLevel& level) {
  con_printf(e, "in line %ld of %s.\n", level.line_number, level.file_name.c_str());
}

// `width` characters from the current line; past its end they are blanks.
std::string take_field(RawLevel& level, int width) {
  std::string field(static_cast<std::size_t>(width), ' ');
  for (std::size_t k = 0; k < field.size(); ++k) {
    if (level.column < level.line.size()) field[k] = level.line[level.column];
    // The column moves on even past the end of the line, so a short line reads as if it were
    // padded with blanks.
    ++level.column;
  }
  return field;
}

enum class FieldValue { number, blank, bad };

// A numeric field: blanks around a finite plain number, the one form of a number of raw data
// (engines::parsePlainReal).
FieldValue convert_field(const std::string& field, double& value) {
  const auto first = std::find_if_not(field.begin(), field.end(), engines::isDataBlank);
  if (first == field.end()) return FieldValue::blank;
  // base() of the reverse search points just past the last character that is not blank, which
  // makes [first, last) the bare number. `value` is written only on success.
  const auto last = std::find_if_not(field.rbegin(), field.rend(), engines::isDataBlank).base();
  double v = 0.0;
  if (!engines::parsePlainReal(std::string_view(&*first, static_cast<std::size_t>(last - first)), v) || !std::isfinite(v))
    return FieldValue::bad;
  value = v;
  return FieldValue::number;
}

bool digit_or_point(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.'; }

char char_at(const RawLevel& level, std::size_t i) { return i < level.line.size() ? level.line[i] : ' '; }

// A number that runs on into a column the format skips (a quote or a blank out of
// place shifts every field: the number would lose a digit) stops the run.
// `field` is the number's first column, `width` its width, `skipped` the column
// skipped beside it (0-based).
[[noreturn]] void refuse_number_into_skip(Engine& e, const RawLevel& level, std::size_t field, int width,
                                          std::size_t skipped) {
  con_printf(e,
             "%s, line %ld: the number in columns %zu-%zu runs into column %zu, which the format skips; is a quote "
             "or a space out of place?\n",
             level.file_name.c_str(), level.line_number, field + 1, field + static_cast<std::size_t>(width),
             skipped + 1);
  error_stop(e);
}

}  // namespace

// Makes IDs comparable: at most 12 characters, upper case, set to the right. "ab12" becomes eight
// blanks and "AB12", and "AB", "AB  " and "  AB" all give the same ID.
NameField normalize_id(std::string_view text) {
  NameField id = blank_name();
  const std::size_t n = std::min<std::size_t>(text.size(), 12);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i] == '\0' ? ' ' : text[i];
    id.bytes[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Trailing blanks move to the front.
  std::size_t used = 12;
  while (used > 0 && id.bytes[used - 1] == ' ') --used;
  // An ID that is all blank or already reaches the twelfth place needs no shift. The copy runs
  // from the back because source and target overlap.
  if (used > 0 && used < 12) {
    std::copy_backward(id.bytes.begin(), id.bytes.begin() + static_cast<long>(used),
                       id.bytes.begin() + 12);
    std::fill(id.bytes.begin(), id.bytes.begin() + static_cast<long>(12 - used), ' ');
  }
  id.bytes[12] = '\0';
  return id;
}

int read_ascii_case(Engine& e, RawData& raw, int lev, int id_fields, GroupId& id1, GroupId& id2,
                    std::span<double> values) {
  // Blank numeric fields may stand for missing data at level 0 only, and there only when
  // l1_missing is set.
  const AsciiRecordStyle style{lev == 0 && e.mdm.l1_missing != 0, "\nThere should only be %d ID field specified!\n",
                               "\n\nData do not match format at %s\n"};
  return read_ascii_record(e, raw.level[static_cast<std::size_t>(lev)], id_fields, id1, id2, values, style);
}

int read_ascii_record(Engine& e, RawLevel& level, int id_fields, GroupId& id1, GroupId& id2,
                      std::span<double> values, const AsciiRecordStyle& style) {
  // Parsed at the first record and kept in the level, so messages about the format's items are not
  // repeated for each record.
  if (level.items.empty()) level.items = parse_format(&e, level.format);
  const std::size_t var_count = static_cast<std::size_t>(std::max(level.var_count, 0));
  const int fields = level.var_count + id_fields;
  const bool missing_allowed = style.blank_is_missing;

  if (!next_line(level, true)) return -1;
  int delivered = 0;
  // Counts down as A fields arrive: with two expected the first goes to id1 and the second to id2,
  // while a single one goes to id2.
  int ids_expected = id_fields;
  std::size_t next_value = 0;
  // the item just read: a number (where it started and ended) or a skip (where it ended)
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  // Both are reset at every repetition, so a number and a skip are compared only when one directly
  // follows the other on the same line.
  std::size_t number_end = none, skip_end = none;
  int number_width = 0;
  for (const FormatItem& item : level.items) {
    // Stops in the middle of a repeat once the record is complete: 10F4 with three values wanted
    // reads three.
    for (int r = 0; r < item.repeat && delivered < fields; ++r) {
      const std::size_t start = level.column;
      const std::size_t after_number = number_end, after_skip = skip_end;
      number_end = skip_end = none;
      switch (item.kind) {
        case format_kind::a: {
          if (item.width > 12) {
            con_printf(e, "id must be 12 or fewer characters\n");
            error_stop(e);
          }
          const std::string text = take_field(level, item.width);
          if (ids_expected == 1) {
            id2.text = normalize_id(text);
          } else if (ids_expected == 2) {
            id1.text = normalize_id(text);
          } else {
            con_printf(e, style.extra_id_field, id_fields);
            error_stop(e);
          }
          --ids_expected;
          ++delivered;
          break;
        }
        case format_kind::f:
        case format_kind::e:
        case format_kind::g: {
          const std::string field = take_field(level, item.width);
          // A skip just before this number. With "(A4,1X,F4.0)" the line "AB  -12.5" has its minus
          // sign in the skipped column 5 and the number in columns 6-9; reading on would turn
          // -12.5 into 12.5, so the run stops.
          if (after_skip == start && start > 0 && digit_or_point(char_at(level, start)) &&
              (digit_or_point(char_at(level, start - 1)) || char_at(level, start - 1) == '-' ||
               char_at(level, start - 1) == '+')) {
            refuse_number_into_skip(e, level, start, item.width, start - 1);
          }
          number_end = level.column;
          number_width = item.width;
          double v = 0.0;
          const FieldValue kind = convert_field(field, v);
          // A blank field becomes missing_value only where the style allows it; elsewhere it is a
          // mismatch like any other text that is no number. A number beyond var_count also stops
          // the run, as when the format has three F fields for two variables and one ID.
          if (kind == FieldValue::blank && missing_allowed) {
            v = missing_value;
          } else if (kind != FieldValue::number || next_value >= var_count ||
                     next_value >= values.size()) {
            // The message shows the format from the failing item onward, which points to the place
            // in it.
            const std::string rest(std::string_view(level.format).substr(item.start));
            con_printf(e, style.mismatch, rest.c_str());
            say_where(e, level);
            if (kind == FieldValue::bad) {
              const auto text = std::find_if_not(field.begin(), field.end(), engines::isDataBlank);
              const auto text_end = std::find_if_not(field.rbegin(), field.rend(), engines::isDataBlank).base();
              con_printf(e, "columns %zu-%zu: %s\n", start + 1, start + field.size(),
                         engines::FieldRefusal{0, 0, std::string(text, text_end), engines::FieldFault::NotNumber}
                             .cause()
                             .c_str());
            }
            error_stop(e);
          }
          values[next_value++] = v;
          ++delivered;
          break;
        }
        case format_kind::x:
          // The same test for a skip just after a number. With "(F4.0,1X,F4.0)" the line "12345
          // 678" would be read as 1234 with the 5 dropped, so the run stops and names columns 1-4
          // and column 5.
          if (after_number == start && start > 0 && digit_or_point(char_at(level, start - 1)) &&
              digit_or_point(char_at(level, start))) {
            refuse_number_into_skip(e, level, start - static_cast<std::size_t>(number_width), number_width, start);
          }
          take_field(level, item.width);
          skip_end = level.column;
          break;
        case format_kind::slash:
          // Blank lines are not passed over here: inside a record each line has its place in the
          // format, and skipping one would pair the later items with the wrong line.
          if (!next_line(level, false)) return -1;
          break;
        default:
          // Such an item takes no columns and delivers no field; the walk goes on after the
          // message.
          con_printf(e, "problem with format\n%s\n", level.format.c_str());
          break;
      }
    }
    // Items after the last wanted field are not carried out, so a slash there does not use up a
    // line.
    if (delivered >= fields) break;
  }
  // The format is walked once per record and not started over, so one with too few fields ends the
  // run here.
  if (delivered < fields) {
    con_printf(e, style.mismatch, level.format.c_str());
    say_where(e, level);
    error_stop(e);
  }
  level.have_line = false;  // the rest of the line is dropped
  ++level.records_read;
  return 0;
}

int read_raw_case(Engine& e, RawData& raw, int lev, std::span<double> values, GroupId& id1, GroupId& id2,
                  std::span<double> /*work*/) {
  switch (e.run.raw_data_type) {
    case raw_type::ascii: {
      const int slots = raw.level[static_cast<std::size_t>(lev)].id_slots;
      // With one ID slot the record reader stores the ID in its second ID argument, so the
      // caller's id1 is passed there and a throwaway takes the first.
      if (slots >= 2) return read_ascii_case(e, raw, lev, 2, id1, id2, values);
      GroupId unused;
      return read_ascii_case(e, raw, lev, 1, unused, id1, values);
    }
    case raw_type::systat:
    case raw_type::sas:
    case raw_type::spss:
    case raw_type::stata:
      return read_package_case(e, raw, lev, values, id1, id2);
    case raw_type::dbms:
      return read_dbms_case(e, raw, lev, values, id1, id2);
    default:
      // No reader for this type: no record.
      return 1;
  }
}

// For callers that want a single ID: it receives the first ID, and the second, if the data have
// one, is dropped.
int read_raw_case(Engine& e, RawData& raw, int lev, std::span<double> values, GroupId& id,
                  std::span<double> work) {
  GroupId unused;
  return read_raw_case(e, raw, lev, values, id, unused, work);
}

}  // namespace trv
