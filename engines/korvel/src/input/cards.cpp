#include "input/cards.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "driver/files.h"
#include "input/scanning.h"
#include "output/messages.h"
#include "shared/characters.h"
#include "shared/fortran_format.h"
#include "shared/io_error.h"
#include "shared/list_input.h"
#include "shared/packed.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel {

namespace {

constexpr std::size_t kLabelWidth = 8;

// The length of s without its trailing blanks; the blank padding of a record is passed over
// eight characters at a time.
int trimmedLength(std::string_view s) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
  std::size_t n = s.size();
  while (n >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + n - 8, 8);
    if (word != kBlanks) break;
    n -= 8;
  }
  while (n > 0 && s[n - 1] == ' ') --n;
  return static_cast<int>(n);
}

// Character at one-based column col; blank outside line(1:len).
char column(std::string_view line, int col, int len) {
  if (col < 1 || col > len || col > static_cast<int>(line.size())) return ' ';
  return line[static_cast<std::size_t>(col - 1)];
}

// line(from:to), blank outside the string.
std::string columns(std::string_view line, int from, int to) {
  std::string out;
  for (int c = from; c <= to; ++c) out += column(line, c, to);
  return out;
}

// The first 8 characters of a word, right-aligned in an 8-character label (characters of
// UTF-8 counted whole, engines/shared/characters.h).
std::string rightAligned(std::string_view word) { return engines::labelField(word, kLabelWidth, true); }

// An 8-character field: cut or blank-padded on the right.
std::string field8(std::string_view name) { return engines::fitCharacters(name, kLabelWidth); }

// A word without its blanks on either side.
std::string trimmedWord(std::string_view t) {
  const std::size_t a = t.find_first_not_of(' ');
  return a == std::string_view::npos ? std::string() : std::string(t.substr(a, static_cast<std::size_t>(trimmedLength(t)) - a));
}

// Control characters become blanks (keepNul: but NUL, which is no blank of raw data);
// eight characters are looked at together, and only a group that holds one is gone through
// character by character.
void blankControls(std::string& text, bool keepNul) {
  const auto blanked = [keepNul](char c) { return static_cast<unsigned char>(c) < 32 && (c != '\0' || !keepNul); };
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    // a byte below 32 leaves its high bit in (word - 32 per byte) & ~word
    if (((word - kOnes * 32) & ~word & kHigh) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k)
      if (blanked(text[k])) text[k] = ' ';
  }
  for (; i < text.size(); ++i)
    if (blanked(text[i])) text[i] = ' ';
}

}  // namespace

bool refuseRawFields(std::string_view record) {
  const size_t first = record.find_first_not_of(' ');
  if (first == std::string_view::npos || record[first] == '$' || record[first] == '(') return false;
  const std::string_view values = record.substr(0, std::min(record.find('!'), record.find('/')));
  // a field with a repeat or a group is the free-form reader's to judge; any other is a number
  const auto number = [](std::string_view field) {
    return field.find_first_of("*()") != std::string_view::npos || engines::isPlainNumber(field);
  };
  if (const auto refused = engines::refusedField(values, number))
    throw engines::RefusedField{*refused, 0, std::string(record)};
  return engines::recordValues(values) > 0;
}

namespace {

// One physical line of unit into line (blank-padded to size): control characters become
// blanks, but a NUL of a separate file, which no number holds (plain_data.h); lines of the
// command input are echoed to the report after one blank. A line of
// the command input is never cut: text beyond size is refused. A line of a separate file is
// kept whole, however long (it is then longer than size).
// plain (when given) is set when the record holds none of the characters that end or blank
// a statement (";", "!", "/", "$"), so that it is one statement as it stands.
bool readRecord(State& st, int unit, std::string& line, std::size_t size, bool leftJustify,
                bool* plain = nullptr) {
  const bool command = unit == st.lunits.command;
  if (command && st.lineof.endOfInput != 0) return false;
  // the record is read into a buffer kept from call to call (no allocation per line); line
  // keeps its text when the input has ended
  static thread_local std::string raw;
  if (!st.units.readLine(unit, raw)) {
    if (command) st.lineof.endOfInput = 1;
    return false;
  }
  if (unit == st.rawRecords.unit) {
    RawRecords& r = st.rawRecords;
    ++r.read;
    if (refuseRawFields(raw)) {
      r.lastWithValues = r.read;
      r.withValues.push_back(r.read);
    }
  }
  if (command && raw.size() > size) {
    const std::size_t last = raw.find_last_not_of(" \t\r");
    if (last != std::string::npos && last >= size)
      throw engines::IoError("A line of the command file is longer than " + std::to_string(size) +
                             " characters: " + raw.substr(0, 40) + "...");
    raw.resize(size);
  }
  blankControls(raw, !command);
  if (plain != nullptr) {
    const auto holds = [&](char c) { return std::memchr(raw.data(), c, raw.size()) != nullptr; };
    *plain = !holds(';') && !holds('!') && !holds('/') && !holds('$');
  }
  if (leftJustify) raw.erase(0, std::min(raw.find_first_not_of(' '), raw.size()));
  if (command) {
    st.units.writeLine(st.lunits.report,
                       " " + raw.substr(0, static_cast<std::size_t>(trimmedLength(raw))));
  }
  if (raw.size() < size) raw.resize(size, ' ');
  std::swap(line, raw);
  return true;
}

// Moves the text after the ";" at index semi to the front of line, left-justified.
void takeRest(std::string& line, std::size_t semi) {
  const std::size_t size = line.size();
  std::string rest = line.substr(semi + 1);
  rest.erase(0, std::min(rest.find_first_not_of(' '), rest.size()));
  rest.resize(size, ' ');
  line = std::move(rest);
}

// Ends the statement at the front of the left-justified line: at a ";" (the text after it
// stays in the buffer for the next call), "!" or "/*" (the comment is blanked to the end of
// the line); a line beginning with "$" is blanked. Returns the statement's trimmed length.
int cutStatement(std::string& line) {
  if (!line.empty() && line[0] == '$') {
    std::fill(line.begin(), line.end(), ' ');
    return 0;
  }
  const std::size_t semi = line.find(';');
  std::size_t end = semi == std::string::npos ? line.size() : semi;
  const std::size_t comment = std::min(line.find('!'), line.find("/*"));
  if (comment < end) {
    std::fill(line.begin() + static_cast<std::ptrdiff_t>(comment), line.end(), ' ');
    end = comment;
  }
  return trimmedLength(std::string_view(line).substr(0, end));
}

// Order m of a packed symmetric matrix of n elements, 0 when n is not m(m+1)/2.
int triangularOrder(int n) {
  const int m = static_cast<int>((std::sqrt(8.0 * n + 1.0) - 1.0) / 2.0 + 0.5);
  return static_cast<long long>(m) * (m + 1) / 2 == n ? m : 0;
}

bool isFormat(std::string_view format) {
  const std::size_t first = format.find_first_not_of(' ');
  return first != std::string_view::npos && format[first] == '(';
}

// One element as read: a value (numbers and indices of names), a label, or a null.
struct Element {
  bool null = false;
  double value = 0.0;
  std::string label;
  std::string whole;  // the whole of a label longer than a label keeps (none otherwise)
};

// Stores elements one after another. With a full symmetric input (order m > 0) the
// elements come as m x m rows and only each row's part up to the diagonal is kept.
class Sink {
public:
  Sink(const FreadItems& items, int order)
      : items_(items),
        order_(order),
        total_(order > 0 ? static_cast<long long>(order) * order : items.n) {}

  bool full() const { return next_ >= total_; }
  bool started() const { return next_ > 0; }
  long long taken() const { return next_; }

  // put of a value into a list of doubles (no symmetric input)
  void putDouble(double x) {
    const auto t = static_cast<std::size_t>(next_++);
    if (t < items_.values.size()) items_.values[t] = x;
  }

  void put(const Element& e) {
    if (full()) return;
    long long target = next_++;
    if (order_ > 0) {
      const auto row = static_cast<int>(target / order_ + 1);
      const auto col = static_cast<int>(target % order_ + 1);
      if (col > row) return;  // the part of the row after the diagonal
      target = engines::idx(row, col) - 1;
    }
    if (e.null) return;
    const auto t = static_cast<std::size_t>(target);
    switch (items_.kind) {
      case Items::Doubles:
        if (t < items_.values.size()) items_.values[t] = e.value;
        break;
      case Items::Integers:
      case Items::Names:
        if (t < items_.integers.size()) items_.integers[t] = engines::itrunc(e.value);
        break;
      case Items::Labels:
        if (t < items_.labels.size()) items_.labels[t] = e.label;
        if (t < items_.wholeLabels.size()) items_.wholeLabels[t] = e.whole;
        break;
    }
  }

private:
  const FreadItems& items_;
  int order_;
  long long total_;
  long long next_ = 0;
};

// The end of input while values were read. The end of the command input ends the problem
// without a message of its own; a separate file that ends early is a fatal error.
int endOfInput(State& st, int unit, ReadState& rs, bool started, bool endAllowed,
               long long taken = 0) {
  if (unit == st.lunits.command) {
    // the command file ended inside the values of a line: the problem cannot go on
    st.lineof.problemEnd = 1;
    er(st, 2, 0, "Unexpected End of File encountered in file " + st.units.name(unit));
    return er(st, 2, 3, "while the values of the line above were read.");
  }
  rs.end = 1;
  rs.leftOver = taken;
  if (!started && endAllowed) return 2;
  const std::string name = st.units.name(unit);
  scp(st, "Unexpected End of File encountered in file " + name);
  scp(st, "See output file.");
  er(st, 2, 1, "Unexpected End of File encountered in file " + name);
  return 1;
}


Element elementOf(State& st, const FreadItems& items, std::string_view word) {
  Element e;
  e.label = rightAligned(word);
  // a label keeps 8 characters (the system files hold 8): the whole of a longer one is kept
  // beside it, and a longer name is looked up whole
  const std::size_t first = word.find_first_not_of(' ');
  if (first != std::string_view::npos) {
    const std::string_view w = word.substr(first, static_cast<std::size_t>(trimmedLength(word)) - first);
    if (engines::characterCount(w) > kLabelWidth) e.whole = std::string(w);
  }
  if (items.kind == Items::Names) {
    int index = -1;
    varnmr(st, index, items.names, static_cast<int>(items.names.size()), e.whole.empty() ? e.label : e.whole, 1, 1);
    e.value = index;
    e.whole.clear();
  }
  return e;
}

int statement(State& st, int& pos, std::string& line, int& len, int unit, int size,
              bool restBlank, bool& plainOut);

}  // namespace

std::int64_t currentLine(State& st, int unit) {
  std::int64_t at = -1;
  try {
    at = st.units.tell(unit);
  } catch (const engines::IoError&) {
    return 0;
  }
  std::ifstream in(st.units.name(unit), std::ios::binary);
  if (at <= 0 || !in) return 0;
  std::int64_t lines = 0;
  char last = '\n';
  std::vector<char> buffer(1 << 16);
  for (std::int64_t left = at; left > 0 && in;) {
    in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()))));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    lines += std::count(buffer.data(), buffer.data() + got, '\n');
    last = buffer[static_cast<std::size_t>(got - 1)];
    left -= got;
  }
  return last == '\n' ? lines : lines + 1;
}

int rawValueRefused(State& st, std::string_view word, std::string_view statement, int unit, std::int64_t at,
                    int wordEnd) {
  const std::string_view record = statement.substr(0, static_cast<std::size_t>(trimmedLength(statement)));
  er(st, 2, 0, "The value \"" + engines::visibleText(word) + "\" is not a number. The line was:");
  er(st, 2, 3, engines::visibleText(record));
  if (at > 0) er(st, 2, 3, "(line " + std::to_string(at) + " of " + st.units.name(unit) + ")");
  // the field: the one the word ends where that is known, else the first that is the word
  int field = 0;
  if (wordEnd > 0 && static_cast<std::size_t>(wordEnd) <= statement.size())
    field = static_cast<int>(engines::recordValues(statement.substr(0, static_cast<std::size_t>(wordEnd))));
  else if (const auto first = engines::refusedField(record, [&](std::string_view f) { return f != word; }))
    field = first->field;
  // and the cause, the word's own (a value that is no finite number, one in quotes, ...)
  const auto own = engines::refusedField(word, engines::isPlainNumber);
  engines::FieldRefusal refused = own ? *own : engines::FieldRefusal{};
  refused.text = std::string(word);
  refused.field = field;
  if (field > 0) er(st, 2, 3, "Field " + std::to_string(field) + ": " + refused.cause() + ".");
  return 1;
}

int rawFieldRefused(State& st, const engines::FieldRefusal& refused, std::string_view record, int unit) {
  const std::int64_t at = currentLine(st, unit);
  er(st, 2, 0, "The value \"" + engines::visibleText(refused.text) + "\" is not a number. The line was:");
  er(st, 2, 3, engines::visibleText(record.substr(0, static_cast<std::size_t>(trimmedLength(record)))));
  if (at > 0) er(st, 2, 3, "(line " + std::to_string(at) + " of " + st.units.name(unit) + ")");
  er(st, 2, 3, "Field " + std::to_string(refused.field) + ": " + refused.cause() + ".");
  return 1;
}

int emptyFieldError(State& st, int unit, std::int64_t at, std::string_view statement, int column) {
  std::string where = "An empty field in";
  if (at > 0) where += " line " + std::to_string(at) + ",";
  where += " column " + std::to_string(column) + " of the raw data in " +
           st.units.name(unit) + ":";
  er(st, 2, 0, where);
  er(st, 2, 3, statement.substr(0, static_cast<std::size_t>(trimmedLength(statement))));
  return er(st, 2, 3, "An empty field is read as the missing-value code only when one is given.");
}

namespace {

// A number of free-form values: a finite plain number (engines::parsePlainReal), the whole word.
bool finitePlain(std::string_view word, double& x) {
  double v = 0.0;
  if (!engines::parsePlainReal(word, v) || !std::isfinite(v)) return false;
  x = v;
  return true;
}

// Free form: numbers, r*x, r*, r(...), ",," and "/"; labels and names end at blanks,
// commas and "/" and may be quoted.
int readFree(State& st, int unit, std::string& line, int& pos, int& len, ReadState& rs,
             const FreadItems& items, int order) {
  const bool numeric = items.kind == Items::Doubles || items.kind == Items::Integers;
  const auto ch = [&](int col) { return column(line, col, len); };
  const auto isNumberEnd = [](char c) {
    return c == ' ' || c == ',' || c == '*' || c == '(' || c == ')' || c == '/';
  };
  const auto isWordEnd = [](char c) { return c == ' ' || c == ',' || c == '/'; };

  Sink sink(items, order);
  struct Group {
    long long repeat;
    std::vector<Element> elements;
  };
  std::vector<Group> groups;
  const auto emit = [&](const Element& e) {
    sink.put(e);
    for (Group& g : groups) g.elements.push_back(e);
  };
  const auto emitRepeated = [&](const Element& e, long long r) {
    for (long long k = 0; k < r && !sink.full(); ++k) emit(e);
  };

  // plain numbers separated by blanks go straight into a list of doubles; anything else
  // (and a number plainNumber leaves to rconv) takes the general way below
  const bool plainList = items.kind == Items::Doubles && order == 0 &&
                         static_cast<std::size_t>(std::max(len, 0)) <= line.size();
  bool lastComma = false;
  while (!sink.full()) {
    if (plainList && groups.empty() && pos >= 1 && pos <= len + 1) {
      const char* const end = line.data() + len;
      const char* p = line.data() + (pos - 1);
      while (!sink.full()) {
        while (p < end && *p == ' ') ++p;
        if (p == end) break;
        double x = 0.0;
        const char* after = engines::plainNumber(p, end, x);
        if (after == nullptr) break;
        sink.putDouble(x);
        lastComma = false;
        p = after;
      }
      pos = static_cast<int>(p - line.data()) + 1;
      if (sink.full()) break;
    }
    while (pos <= len && ch(pos) == ' ') ++pos;
    if (pos > len) {
      // the buffer of a separate file is the reader's own: after a plain record it holds
      // nothing beyond the statement
      const bool separate = unit != st.lunits.command;
      bool plain = false;
      const int rc = statement(st, pos, line, len, unit, 0, separate && rs.plain, plain);
      rs.plain = separate && plain;
      if (rc != 0)
        return endOfInput(st, unit, rs, sink.started(), items.endAllowed, sink.taken());
      continue;
    }
    const char c = ch(pos);
    if (c == '/') {  // ends the list; the rest of the statement is passed over
      pos = len + 1;
      break;
    }
    if (c == ',') {
      if (items.csvFields) {
        // the field before this comma is empty when nothing stands before it on the line or
        // the comma before it; the field after it when nothing follows on the line
        bool first = true, last = true;
        for (int k = 1; k < pos && first; ++k) first = ch(k) == ' ';
        for (int k = pos + 1; k <= len && last; ++k) last = ch(k) == ' ';
        for (const int column : {first || lastComma ? pos : 0, last ? pos + 1 : 0}) {
          if (column == 0 || sink.full()) continue;
          if (!items.emptyCode)
            return emptyFieldError(st, unit, currentLine(st, unit), columns(line, 1, len), column);
          emit(Element{false, *items.emptyCode, {}, {}});
          if (items.emptyTaken != nullptr) *items.emptyTaken = true;
        }
        lastComma = !last;
        ++pos;
        continue;
      }
      if (lastComma) emit(Element{true, 0.0, {}, {}});
      lastComma = true;
      ++pos;
      continue;
    }
    lastComma = false;
    if (numeric && c == '(') {
      groups.push_back({1, {}});
      ++pos;
      continue;
    }
    if (numeric && c == ')') {
      ++pos;
      if (groups.empty()) continue;
      Group g = std::move(groups.back());
      groups.pop_back();
      for (long long k = 1; k < g.repeat && !sink.full(); ++k)
        for (const Element& e : g.elements) {
          if (sink.full()) break;
          emit(e);
        }
      continue;
    }
    if (!numeric) {
      std::string word;
      if (c == '\'') {
        int close = pos + 1;
        while (close <= len && ch(close) != '\'') ++close;
        word = columns(line, pos + 1, std::min(close - 1, len));
        pos = close + 1;
      } else {
        int end = pos;
        while (end <= len && !isWordEnd(ch(end))) ++end;
        word = columns(line, pos, end - 1);
        pos = end;
      }
      emit(elementOf(st, items, word));
      continue;
    }
    int end = pos;
    while (end <= len && !isNumberEnd(ch(end))) ++end;
    const std::string word = columns(line, pos, end - 1);
    double x = 0.0;
    if (!finitePlain(word, x)) return rawValueRefused(st, word, columns(line, 1, len), unit, currentLine(st, unit), end - 1);
    const char after = ch(end);
    if (end <= len && (after == '*' || after == '(')) {
      const long long r = std::max(1, engines::itrunc(x));  // a count below 1 counts as 1
      pos = end + 1;
      if (after == '(') {
        groups.push_back({r, {}});
        continue;
      }
      int valueEnd = pos;
      while (valueEnd <= len && !isNumberEnd(ch(valueEnd))) ++valueEnd;
      if (valueEnd == pos) {  // "r*" alone: r null values
        emitRepeated(Element{true, 0.0, {}, {}}, r);
        continue;
      }
      const std::string valueWord = columns(line, pos, valueEnd - 1);
      double value = 0.0;
      if (!finitePlain(valueWord, value))
        return rawValueRefused(st, valueWord, columns(line, 1, len), unit, currentLine(st, unit), valueEnd - 1);
      pos = valueEnd;
      emitRepeated(Element{false, value, {}, {}}, r);
      continue;
    }
    pos = end;
    emit(Element{false, x, {}, {}});
  }
  // A "/" after a complete list on the same line ends it too.
  int next = pos;
  while (next <= len && (ch(next) == ' ' || ch(next) == ',')) ++next;
  if (next <= len && ch(next) == '/') pos = len + 1;
  return 0;
}

// Under a format: one read of all elements (a full symmetric matrix row by row), records
// taken whole from the unit.
int readFormatted(State& st, int unit, ReadState& rs, const std::string& format,
                  const FreadItems& items, int order) {
  std::optional<engines::FortranFormat> compiled;
  try {
    compiled = engines::FortranFormat::compile(format.substr(0, static_cast<std::size_t>(trimmedLength(format))));
  } catch (const engines::FormatError&) {
    er(st, 2, 1, "Error in format " + format.substr(0, static_cast<std::size_t>(trimmedLength(format))));
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.limits.line);
  int records = 0;
  std::string last;
  bool readFailed = false;
  const std::function<bool(std::string&)> next = [&](std::string& record) {
    try {
      if (!readRecord(st, unit, record, size, false)) return false;
    } catch (const engines::IoError&) {
      readFailed = true;
      throw;
    }
    ++records;
    last = record;
    return true;
  };
  const char kind = items.kind == Items::Labels || items.kind == Items::Names ? 'a' : 'd';
  Sink sink(items, order);
  const auto store = [&](const std::vector<engines::FItem>& values) {
    for (const engines::FItem& v : values) {
      if (kind == 'a') {
        sink.put(elementOf(st, items, std::get<std::string>(v)));
      } else {
        sink.put(Element{false, std::get<double>(v), {}, {}});
      }
    }
  };
  try {
    if (order > 0) {
      for (int row = 1; row <= order; ++row)
        store(compiled->read(next, std::vector<char>(static_cast<std::size_t>(order), 'd')));
    } else {
      store(compiled->read(next, std::vector<char>(static_cast<std::size_t>(items.n), kind)));
    }
  } catch (const engines::EndOfInput&) {
    return endOfInput(st, unit, rs, records > 0, items.endAllowed);
  } catch (const engines::FormatError&) {
    er(st, 2, 1, "Error in format " + format.substr(0, static_cast<std::size_t>(trimmedLength(format))));
    return 1;
  } catch (const engines::IoError&) {
    if (readFailed) throw;
    er(st, 2, 0, "The data do not match the format. The line was:");
    er(st, 2, 3, last.substr(0, static_cast<std::size_t>(trimmedLength(last))));
    return 1;
  }
  return 0;
}

}  // namespace

int readLine(State& st, std::string& line, int& len, int unit, int size) {
  if (size <= 0) size = st.limits.line;
  if (!readRecord(st, unit, line, static_cast<std::size_t>(size), true)) return 1;
  len = trimmedLength(line);
  return 0;
}

namespace {

// readc; restBlank: the caller knows that line holds nothing but blanks after column len
// (the statement was a plain record), plainOut: the statement returned is a plain record.
int statement(State& st, int& pos, std::string& line, int& len, int unit, int size,
              bool restBlank, bool& plainOut) {
  plainOut = false;
  if (size <= 0) size = st.limits.line;
  const auto capacity = static_cast<std::size_t>(size);
  // a longer record of a separate file is kept whole
  if (unit == st.lunits.command || line.size() < capacity) line.resize(capacity, ' ');

  bool haveRest = false;
  const int trimmed = restBlank && pos > len ? 0 : trimmedLength(line);
  if (pos < trimmed) {
    const std::size_t semi = line.find(';', 1);
    if (semi == std::string::npos || static_cast<int>(semi) >= trimmed) {
      len = trimmed;  // the caller's own text, given back as it is
      return 0;
    }
    takeRest(line, semi);
    haveRest = true;
  }
  for (;;) {
    bool plain = false;
    if (!haveRest && !readRecord(st, unit, line, capacity, true, &plain)) return 1;
    if (plain) {
      // one statement, nothing to cut or blank; a blank record is an empty statement
      const int length = trimmedLength(line);
      if (length > 0) {
        len = length;
        pos = 1;
        plainOut = true;
        return 0;
      }
      continue;
    }
    haveRest = false;
    const int length = cutStatement(line);
    if (length > 0) {
      len = length;
      pos = 1;
      return 0;
    }
    // An empty statement before a ";" (";;" or a leading ";"): go on after it.
    const std::size_t semi = line.find(';');
    if (semi != std::string::npos) {
      takeRest(line, semi);
      haveRest = true;
    }
  }
}

}  // namespace

int readc(State& st, int& pos, std::string& line, int& len, int unit, int size) {
  bool plain = false;
  return statement(st, pos, line, len, unit, size, false, plain);
}

int fnam(State& st, std::string_view line, int& pos, int len, std::string& name, int& nameLength,
         int size) {
  size = std::max(size, 1);
  while (pos <= len && column(line, pos, len) == ' ') ++pos;
  std::string text;
  if (column(line, pos, len) == '\'') {
    int close = pos + 1;
    while (close <= len && column(line, close, len) != '\'') ++close;
    text = columns(line, pos + 1, std::min(close - 1, len));
    pos = close + 2;
  } else {
    char term = ' ';
    engines::nxtwd(line, pos, len, text, std::max(len, size) + 1, ", ", term);
  }
  int length = 0;
  engines::justl(text, static_cast<int>(std::max<std::size_t>(text.size(), 1)), length);
  if (length > size) {
    er(st, 2, 1,
       "File name longer than " + std::to_string(size) + " characters: " + text.substr(0, 60) + "...");
    name.assign(static_cast<std::size_t>(size), ' ');
    nameLength = 0;
    return 1;
  }
  name = text.substr(0, static_cast<std::size_t>(length));
  name.resize(static_cast<std::size_t>(size), ' ');
  nameLength = length;
  return 0;
}

int cutAlike(State& st, std::span<const std::string> earlier, const std::string& label, const std::string& whole,
             const char* kind) {
  const std::string key = rightAligned(label);
  const auto nameOf = [&](const std::string& l) {
    const auto it = st.longNames.find(rightAligned(l));
    return it != st.longNames.end() ? it->second : trimmedWord(l);
  };
  const std::string name = whole.empty() ? trimmedWord(key) : whole;
  // the system files keep 8 bytes of a label: its whole characters that fit in them
  const std::string kept = engines::fieldInBytes(key, kLabelWidth);
  for (const std::string& e : earlier) {
    const std::string other = nameOf(e);
    if (rightAligned(e) != key) {
      if (engines::fieldInBytes(rightAligned(e), kLabelWidth) != kept) continue;
      const std::string& longer = trimmedWord(key).size() > kLabelWidth ? name : other;
      er(st, 2, 0, std::string("The ") + kind + " " + other + " and " + name + " are the same in the 8 bytes the system files keep of a label (" +
                       trimmedWord(kept) + "):");
      return er(st, 2, 3, longer + " takes " + std::to_string(trimmedWord(rightAligned(longer)).size()) +
                              " bytes in UTF-8: give them " + kind + " that differ there.");
    }
    if (whole.empty() && engines::characterCount(other) <= kLabelWidth) continue;  // the same name: not this rule's
    const std::string same = trimmedWord(key);
    er(st, 2, 0, std::string("The ") + kind + " " + other + " and " + name +
                     " are the same in their first 8 characters (" + same + "),");
    return er(st, 2, 3, std::string("the part a label keeps: give them ") + kind + " that differ there.");
  }
  if (whole.empty()) st.longNames.erase(key);
  else st.longNames[key] = whole;
  return 0;
}

int labelsCutAlike(State& st, std::span<const std::string> labels, std::span<const std::string> wholes,
                   const char* kind) {
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (cutAlike(st, labels.first(i), labels[i], i < wholes.size() ? wholes[i] : std::string(), kind) != 0) return 1;
  return 0;
}

int varnmr(State& st, int& result, std::span<const std::string> labels, int n,
           std::string_view name, int mode, int echo) {
  if (n <= 0) return 0;
  // a name longer than a label is matched whole: only a label that was cut from it is it
  if (const std::string whole = trimmedWord(name); engines::characterCount(whole) > kLabelWidth) {
    const std::string key = rightAligned(whole);
    const std::size_t searched = std::min(labels.size(), static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < searched; ++i) {
      if (rightAligned(labels[i]) != key) continue;
      const auto it = st.longNames.find(rightAligned(labels[i]));
      if (it != st.longNames.end() && it->second == whole) {
        result = static_cast<int>(i) + 1;
        return 0;
      }
    }
    if (mode == 1 && echo == 1) {
      st.units.writeLine(st.lunits.report, " W_A_R_N_I_N_G: Variable \"" + whole + "\" is not defined.");
      ++st.synerr.count;
    }
    result = -1;
    return 1;
  }
  const std::string key = field8(name);
  const std::size_t searched = std::min(labels.size(), static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < searched; ++i) {
    if (field8(labels[i]) == key) {
      result = static_cast<int>(i) + 1;
      return 0;
    }
  }
  std::string upper = trimmedWord(key);
  const int length = static_cast<int>(upper.size());
  upcase(st, upper, upper, length);
  if (upper.compare(0, 5, "CONST") == 0) {
    result = 0;
    return 0;
  }
  double v = 0.0;
  if (mode != 2 && engines::rconv(upper, length, v) && v >= 1.0 && v <= n) {
    result = engines::itrunc(v);
    return 0;
  }
  if (mode == 1 && echo == 1) {
    st.units.writeLine(st.lunits.report, " W_A_R_N_I_N_G: Variable \"" +
                                             upper.substr(0, static_cast<std::size_t>(length)) +
                                             "\" is not defined.");
    ++st.synerr.count;
  }
  result = -1;
  return 1;
}

int fmtrd(State& st, int unit, std::string& line, int& pos, int& len, std::string& format,
          char& formLetter) {
  while (pos <= len && column(line, pos, len) == ' ') ++pos;
  const char first = column(line, pos, len);
  if (first == '*') {
    format = "*";
    pos = len + 1;
    return 0;
  }
  if (first != '(') return 1;

  std::string text = columns(line, pos, len);
  // Depth of the parentheses; returns the index of the closing one, npos while open.
  const auto closing = [](const std::string& t) {
    int depth = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '(') ++depth;
      if (t[i] == ')' && --depth == 0) return i;
    }
    return std::string::npos;
  };
  constexpr int kMaxStatements = 6;
  int statements = 1;
  std::size_t close = closing(text);
  while (close == std::string::npos) {
    pos = len + 1;
    if (statements == kMaxStatements || readc(st, pos, line, len, unit) != 0) {
      er(st, 2, 1, "Parenthesis do not match in format.");
      return 1;
    }
    ++statements;
    text += columns(line, 1, len);
    close = closing(text);
  }
  format = text.substr(0, close + 1);
  const std::size_t letter = text.find_first_not_of(' ', close + 1);
  if (letter != std::string::npos) {
    const char c = text[letter];
    if (c == 'S' || c == 's') formLetter = 'S';
    if (c == 'F' || c == 'f') formLetter = 'F';
  }
  pos = len + 1;
  return 0;
}

namespace {

// Whether line(pos:len) holds no value: only blanks and commas.
bool exhausted(std::string_view line, int pos, int len) {
  for (int p = std::max(pos, 1); p <= len && static_cast<std::size_t>(p) <= line.size(); ++p)
    if (line[static_cast<std::size_t>(p - 1)] != ' ' && line[static_cast<std::size_t>(p - 1)] != ',') return false;
  return true;
}

int freadItems(State& st, int unit, std::string& line, int& pos, int& len, std::string& format,
               char& formLetter, ReadState& rs, const FreadItems& items);

// A case of raw data read in free form from a separate file runs over a line end only from the
// start of a line to the end of one: a line holds whole cases, or one case that goes on over the
// lines after it. began: the record the case began in, when it began inside one (else empty),
// and its count among the records read (st.rawRecords); left: the case ended inside the last
// record it read, last. Returns 1 after the fatal message when the case broke the rule, else 0.
int caseLines(State& st, int unit, const FreadItems& items, const std::string& began, std::int64_t beganAt,
              bool left, std::string_view last) {
  const RawRecords& r = st.rawRecords;
  const bool beganInside = !began.empty();
  const auto lines = static_cast<std::int64_t>(r.withValues.size());
  if (!(beganInside && lines > 0) && !(!beganInside && lines >= 2 && left)) return 0;
  // the records' line numbers, from the line of the record read last
  const std::int64_t at = currentLine(st, unit);
  const auto lineOf = [&](std::int64_t record) { return std::to_string(at - (r.read - record)); };
  const auto values = [](std::string_view record) {
    const std::size_t v = engines::recordValues(record);
    return std::to_string(v) + (v == 1 ? " value" : " values");
  };
  const std::string file(st.units.name(unit).substr(0, static_cast<std::size_t>(trimmedLength(st.units.name(unit)))));
  if (beganInside) {
    er(st, 2, 0, "Line " + lineOf(beganAt) + " of " + file + " holds " + values(began) + ", where a case has " +
                     std::to_string(items.n) + ": a case that begins inside it runs on into line " +
                     lineOf(r.withValues.front()) + ".");
  } else {
    er(st, 2, 0, "Line " + lineOf(r.withValues.back()) + " of " + file + " holds " + values(last) +
                     ": a case that runs on into it from line " + lineOf(r.withValues.front()) + " ends inside it.");
  }
  return er(st, 2, 3, "A line holds whole cases, or one case that runs on over lines to the end of one.");
}

}  // namespace

int fread(State& st, int unit, std::string& line, int& pos, int& len, std::string& format,
          char& formLetter, ReadState& rs, const FreadItems& items) {
  if (items.n <= 0) return 0;
  // the records of a separate file of raw data read in free form: each is checked as it is read
  // (refuseRawFields), and a case runs over lines only from a line's start to a line's end
  if (items.csvFields && unit != st.lunits.command && items.kind == Items::Doubles && !isFormat(format)) {
    struct Watch {
      RawRecords& r;
      int before;
      ~Watch() { r.unit = before; }
    } watch{st.rawRecords, st.rawRecords.unit};
    st.rawRecords.unit = unit;
    st.rawRecords.withValues.clear();
    const std::int64_t beganAt = st.rawRecords.lastWithValues;
    const std::string began = rs.form == 1 && !isFormat(format) && !exhausted(rs.line, rs.pos, rs.len)
                                  ? rs.line.substr(0, static_cast<std::size_t>(std::max(rs.len, 0)))
                                  : std::string();
    int rc = 0;
    try {
      rc = freadItems(st, unit, line, pos, len, format, formLetter, rs, items);
    } catch (const engines::RefusedField& e) {
      return rawFieldRefused(st, e.refusal, e.record, unit);
    }
    if (rc != 0 || rs.form != 1 || isFormat(format)) return rc;
    return caseLines(st, unit, items, began, beganAt, !exhausted(rs.line, rs.pos, rs.len),
                     std::string_view(rs.line).substr(0, static_cast<std::size_t>(std::max(rs.len, 0))));
  }
  return freadItems(st, unit, line, pos, len, format, formLetter, rs, items);
}

namespace {

int freadItems(State& st, int unit, std::string& line, int& pos, int& len, std::string& format,
               char& formLetter, ReadState& rs, const FreadItems& items) {
  const auto n = static_cast<std::size_t>(items.n);
  switch (items.kind) {
    case Items::Doubles: assert(items.values.size() >= n); break;
    case Items::Integers:
    case Items::Names: assert(items.integers.size() >= n); break;
    case Items::Labels: assert(items.labels.size() >= n); break;
  }
  (void)n;

  // A separate file is read through the reading state's own buffer.
  const bool separate = unit != st.lunits.command;
  std::string& buffer = separate ? rs.line : line;
  int& bpos = separate ? rs.pos : pos;
  int& blen = separate ? rs.len : len;

  if (!isFormat(format) && rs.form == 0) {
    // The first statement tells how the values are given.
    if (bpos > blen && readc(st, bpos, buffer, blen, unit) != 0)
      return endOfInput(st, unit, rs, false, items.endAllowed);
    while (bpos <= blen && column(buffer, bpos, blen) == ' ') ++bpos;
    const char first = column(buffer, bpos, blen);
    if (first == '(') {
      if (fmtrd(st, unit, buffer, bpos, blen, format, formLetter) != 0) return 1;
      rs.form = 2;
      if (st.rawRecords.unit == unit) st.rawRecords.unit = -1;  // fixed columns hold what they may
    } else {
      if (first == '*') ++bpos;
      rs.form = 1;
    }
  }
  const bool numeric = items.kind == Items::Doubles || items.kind == Items::Integers;
  const int order = numeric && formLetter == 'F' ? triangularOrder(items.n) : 0;
  if (isFormat(format)) return readFormatted(st, unit, rs, format, items, order);
  return readFree(st, unit, buffer, bpos, blen, rs, items, order);
}

}  // namespace

namespace {

// Whether fread, asked for groups of n values, would go on with a new record of a separate
// file read in free form (its first statement read, nothing of the last one left).
bool atFreeRecord(State& st, int unit, const std::string& format, char formLetter,
                  const ReadState& rs, int n) {
  if (n <= 0 || unit == st.lunits.command || rs.form != 1 || rs.end != 0 || isFormat(format) ||
      (formLetter == 'F' && triangularOrder(n) > 0))
    return false;
  int p = rs.pos;
  while (p <= rs.len && column(rs.line, p, rs.len) == ' ') ++p;
  return p > rs.len && (rs.plain || p >= trimmedLength(rs.line));
}

// plainRecord into out from element count on (out grows as needed, count moves past the
// values); false (count as it was) when the record is not all plain numbers
bool plainValues(const char* at, const char* end, const char* stop, std::vector<double>& out,
                 std::size_t& count) {
  // at most one value in two characters
  const std::size_t most = count + static_cast<std::size_t>(end - at + 1) / 2;
  if (out.size() < most) out.resize(std::max(most, 2 * out.size()));
  const double* const next = engines::plainRecord(at, end, stop, out.data() + count);
  if (next == nullptr) return false;
  count = static_cast<std::size_t>(next - out.data());
  return true;
}

// as fread leaves its buffer after a plain record whose values it took
void afterPlainRecord(ReadState& rs) {
  rs.pos = 1;
  rs.len = 0;
  rs.plain = true;
}

}  // namespace

std::int64_t freadRecords(State& st, int unit, const std::string& format, char formLetter,
                          ReadState& rs, int n, std::int64_t maxGroups, std::vector<double>& out) {
  if (maxGroups <= 0 || !atFreeRecord(st, unit, format, formLetter, rs, n)) return 0;
  const std::string_view text = st.units.unread(unit);
  const char* const begin = text.data();
  const char* const stop = begin + text.size();
  const char* at = begin;
  const auto perGroup = static_cast<std::size_t>(n);
  std::int64_t groups = 0;
  std::size_t count = 0;
  const bool wide = engines::plainRecordWide();
  while (groups < maxGroups && at < stop) {
    if (wide) {
      // many records at a time; the record where that stops is read the usual way
      const auto most = static_cast<std::size_t>(maxGroups - groups);
      const std::size_t room = most * perGroup + 8;
      if (out.size() < count + room) out.resize(count + room);
      const engines::WideRecordsTaken w = engines::plainRecordsWide(at, stop, n, most, out.data() + count, room);
      count += w.groups * perGroup;
      groups += static_cast<std::int64_t>(w.groups);
      at = w.end;
      if (groups >= maxGroups || at >= stop) break;
    }
    const auto* lineEnd = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(stop - at)));
    if (lineEnd == nullptr) break;  // the record goes on beyond the buffer
    // a CR before the LF is part of the line end
    const char* const end = lineEnd > at && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
    std::size_t after = count;
    if (!plainValues(at, end, stop, out, after)) break;
    const std::size_t values = after - count;
    if (values % perGroup != 0 || static_cast<std::int64_t>(values / perGroup) > maxGroups - groups)
      break;
    count = after;
    groups += static_cast<std::int64_t>(values / perGroup);
    at = lineEnd + 1;
  }
  if (at == begin) return 0;
  st.units.take(unit, static_cast<std::size_t>(at - begin));
  afterPlainRecord(rs);
  return groups;
}

std::int64_t freadRecordsParallel(State& st, int unit, const std::string& format, char formLetter,
                                  ReadState& rs, int n, std::int64_t maxGroups,
                                  std::size_t blockGroups, double flag, const engines::Take& take,
                                  bool& refused) {
  refused = false;
  if (maxGroups <= 0 || !atFreeRecord(st, unit, format, formLetter, rs, n)) return -1;
  const int threads = engines::plainRecordThreads();
  if (threads <= 0) return 0;
  const int fd = st.units.descriptor(unit);
  struct stat file {};
  if (fd < 0 || ::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return 0;
  const std::int64_t from = st.units.tell(unit);
  if (from < 0 || file.st_size - from < engines::kPlainRecordsParallelFrom) return 0;
  const engines::PlainRecordsTaken taken =
      engines::plainRecords(fd, from, file.st_size, n, maxGroups, blockGroups, threads, flag, take);
  if (taken.refused) {
    refused = true;
    return taken.groups;
  }
  if (taken.end == from) return 0;
  st.units.seek(unit, taken.end);
  afterPlainRecord(rs);
  return taken.groups;
}

}  // namespace korvel
