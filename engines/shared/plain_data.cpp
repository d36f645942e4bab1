/*
 * Splits a raw data record into fields and judges them. One walker, eachField, decides where
 * fields begin and end; the empty-field, counting and refusal functions each hand it a visitor, so
 * they agree on places and columns. Whether the record is tab-separated is settled before the
 * walk, because that decides whether a comma separates. A refusal keeps the field's place and
 * text, and its message is built from them only on request.
 */
#include "shared/plain_data.h"

#include <cmath>

#include "shared/characters.h"
#include "shared/list_input.h"

namespace engines {

namespace {

// A record of tab-separated values: a tab between two of its characters that are no blanks.
bool tabbed(std::string_view record) {
  // Blanks at both ends are trimmed first, so a stray tab after "1,2" does not turn its comma into
  // a decimal comma.
  size_t first = 0, end = record.size();
  while (first < end && isDataBlank(record[first])) ++first;
  while (end > first && isDataBlank(record[end - 1])) --end;
  return record.substr(first, end - first).find('\t') != std::string_view::npos;
}

// The fields of record: visit(field, column) for each, empty ones of a comma-separated record
// given as empty views; in a record of tab-separated values commas do not separate.
template <typename Visit>
void eachField(std::string_view record, Visit visit) {
  const bool commas = !tabbed(record);
  const auto separates = [&](char c) { return isDataBlank(c) || (commas && c == ','); };
  size_t end = record.size();
  while (end > 0 && isDataBlank(record[end - 1])) --end;
  bool valueSince = false;  // a field since the last comma (or the start of the record)
  bool anyComma = false;
  for (size_t i = 0; i < end;) {
    const char c = record[i];
    if (isDataBlank(c)) {
      ++i;
    } else if (commas && c == ',') {
      // In "1,,2" the first comma follows a value and only clears valueSince; the second finds
      // none and reports an empty field at column 3.
      if (!valueSince && !visit(std::string_view(), static_cast<int>(i) + 1)) return;
      valueSince = false;
      anyComma = true;
      ++i;
    } else {
      // The character at i is no separator, so the field has at least one character and the loop
      // moves on.
      size_t j = i;
      while (j < end && !separates(record[j])) ++j;
      if (!visit(record.substr(i, j - i), static_cast<int>(i) + 1)) return;
      valueSince = true;
      i = j;
    }
  }
  // A comma that ends the record leaves one more empty field: "1,2," gives it at column 5. A blank
  // record has no comma and so no fields.
  if (anyComma && !valueSince) visit(std::string_view(), static_cast<int>(end) + 1);
}

}  // namespace

int emptyFieldColumn(std::string_view record) {
  if (tabbed(record) || record.find(',') == std::string_view::npos) return 0;
  int column = 0;
  eachField(record, [&](std::string_view field, int at) {
    if (!field.empty()) return true;
    column = at;
    return false;
  });
  return column;
}

std::size_t recordValues(std::string_view record) {
  std::size_t n = 0;
  eachField(record, [&](std::string_view, int) {
    ++n;
    return true;
  });
  return n;
}

bool isPlainNumber(std::string_view field) {
  double v = 0.0;
  return parsePlainReal(field, v) && std::isfinite(v);
}

std::string visibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto shown = [&](unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += c == 0 ? std::string("<NUL>") : std::string{'<', '0', 'x', kHex[c >> 4], kHex[c & 15], '>'};
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= ' ' && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t n = utf8Length(text.substr(i));
    // A DEL or control character is written visibly even if it counts as a one-byte character;
    // when n is 0 just one byte is passed, so the scan resumes at the next.
    if (c < 0x80 || n == 0) {
      shown(c);
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::optional<FieldRefusal> refusedField(std::string_view record,
                                         const std::function<bool(std::string_view)>& number) {
  const bool tabs = tabbed(record);
  std::optional<FieldRefusal> refused;
  int k = 0;
  eachField(record, [&](std::string_view field, int column) {
    ++k;
    if (field.empty()) return true;
    // The three marks are tested before number, so they refuse a field even where number would
    // take it. The order picks the cause: a quoted "1;2" is reported as Quoted, not Semicolon.
    FieldFault fault = FieldFault::NotNumber;
    const char first = field.front();
    if (first == '"' || first == '\'') fault = FieldFault::Quoted;
    else if (field.find(';') != std::string_view::npos) fault = FieldFault::Semicolon;
    else if (tabs && field.find(',') != std::string_view::npos) fault = FieldFault::DecimalComma;
    else if (number(field)) return field.find('/') == std::string_view::npos;  // "/" ends the values
    else {
      double v = 0.0;
      if ((parsePlainReal(field, v) || parseListReal(std::string(field), v)) && !std::isfinite(v))
        fault = FieldFault::NotFinite;
    }
    // The text is copied because field is a view into record, which the refusal may outlive.
    // Returning false then ends the walk, so the first refused field is the one reported.
    refused = FieldRefusal{k, column, std::string(field), fault};
    return false;
  });
  return refused;
}

std::optional<FieldRefusal> refusedField(std::string_view record) {
  return refusedField(record, isPlainNumber);
}

std::string FieldRefusal::cause() const {
  const std::string value = "the value \"" + visibleText(text) + "\"";
  switch (fault) {
    case FieldFault::Quoted: return value + " is in quotes; a number is written without them";
    case FieldFault::Semicolon:
      return value + " holds a semicolon; values are separated by blanks, tabs or commas and the decimal mark is a point";
    case FieldFault::DecimalComma:
      return value + " has a decimal comma; the decimal mark is a point";
    case FieldFault::NotFinite: return value + " is not a finite number";
    case FieldFault::NotNumber: break;
  }
  return value + " is not a number";
}

std::string FieldRefusal::where(std::string_view file, std::int64_t line) const {
  std::string at = line > 0 ? "line " + std::to_string(line) + ", " : std::string();
  return at + "field " + std::to_string(field) + " of " + std::string(file) + ": " + cause();
}

}  // namespace engines
