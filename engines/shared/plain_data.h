// Raw data as every engine reads them: one definition of a record's fields, the separators,
// an empty field, a number, and the refusal of a field that is no number.
//
// Fields are separated by blanks (spaces, tabs and the other control characters but NUL) and
// commas; blanks around a comma belong to it. A record that holds a tab is one of tab-separated
// values: a comma in it is no separator but a decimal comma, and its field is refused. The
// first record of a text file loses the byte-order mark of UTF-8 where it begins with one (the
// unit table passes it over). A field is a number only when the whole of it is one, plainly
// [sign] digits [. digits] [E, e, D or d [sign] digits] (parsePlainReal, list_input.h), and a
// finite one; what an engine's reader takes besides (repeat counts and the like) it says itself.
// A NUL byte, a DEL and a byte above 126 are no part of a number: a field holding one is no
// number. A field in quotes, one that holds a semicolon and one with a decimal comma are refused
// with that cause, so that no value is read cut at a comma, shifted, split or taken from a text.
//
// Every reader of raw data reads by these rules: the record-at-once readers (plain_records.h)
// take a record only when each of its fields is a number of these forms, with its correctly
// rounded value, and leave any other record to the engine's general reader, which takes or
// refuses it field by field.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace engines {

// The byte-order mark of UTF-8.
inline constexpr std::string_view kByteOrderMark{"\xEF\xBB\xBF", 3};

// A blank of raw data: a space, a tab or another control character but NUL.
inline bool isDataBlank(char c) { return static_cast<unsigned char>(c - 1) < ' '; }

// The column (1-based) of the first empty field of a comma-separated record: a comma first on
// the record or after another comma with only blanks between them, or the column after a
// comma that ends the record; 0 when there is none.
int emptyFieldColumn(std::string_view record);

// The values a record holds: its fields, an empty field of a comma-separated record counted.
std::size_t recordValues(std::string_view record);

// Whether the whole field is a finite plain number ([sign] digits [. digits] [exponent]).
bool isPlainNumber(std::string_view field);

// A text as a report shows it: a control character (NUL as "<NUL>", another as "<0x1A>") and a
// byte that is no part of a character of UTF-8 ("<0xB3>") written visibly, the rest as it is.
std::string visibleText(std::string_view text);

// Why a field is not taken as a number.
enum class FieldFault { NotNumber, Quoted, Semicolon, DecimalComma, NotFinite };

// A field of a record that is refused.
struct FieldRefusal {
  int field = 0;      // its place among the record's values (1-based)
  int column = 0;     // the column of its first character
  std::string text;   // the field as it stands
  FieldFault fault = FieldFault::NotNumber;

  // What is wrong: "the value "22,38" has a decimal comma; the decimal mark is a point".
  std::string cause() const;
  // Where and what: "line 1, field 7 of tabdc.txt: the value ..." (line 0: not known).
  std::string where(std::string_view file, std::int64_t line) const;
};

// The first field of the record that is refused: one in quotes, one holding a semicolon, one
// with a decimal comma, or one that number does not take (number: whether the engine reads the
// whole field as a value; empty fields are the engine's to handle); nothing when each is taken.
// A field with a "/" that number takes ends the values (the list reader's end of a read).
std::optional<FieldRefusal> refusedField(std::string_view record,
                                         const std::function<bool(std::string_view)>& number);
// The same with number isPlainNumber.
std::optional<FieldRefusal> refusedField(std::string_view record);

// Thrown by a reader that refuses a field, for the engine to report.
struct RefusedField {
  FieldRefusal refusal;
  std::int64_t line = 0;  // 0: not known
  std::string record;     // the record as it stood
};

}  // namespace engines
