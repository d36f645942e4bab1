// List-directed input: values separated by commas or blanks over any number of lines,
// r*x repeats, null values (",," and "r*"), "/" ends the read, D exponents, quoted strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace engines {

// One real value of list-directed input ([sign] digits [. digits] [exponent: E, D or Q with optional
// sign, or a bare sign], INF, INFINITY, NAN); false when the text is not a number.
bool parseListReal(const std::string& s, double& v);
// A plain number, the one form of a number of raw data (engines/shared/plain_data.h): [sign]
// digits [. digits], or [sign] . digits, then an optional exponent (E, e, D or d, an optional sign,
// digits), the whole of s and nothing else. Its value is the correctly rounded one, as from_chars
// gives it: beyond the range of a double an infinity, below its least value (rounded) a zero, each
// with the sign. False for any other text. The reader tries it before parseListReal, which gives
// the same value for these forms.
bool parsePlainReal(std::string_view s, double& v);

// Whether the list reader takes a field of raw data (fields as engines/shared/plain_data.h
// cuts them) as a value: a finite plain number (parsePlainReal), a repeat r*x of one or r*, or
// text ended by a "/" (the read ends there) after such a value. The list reader's other forms
// (a Q or a bare sign before the exponent, INF, NAN) are no values of raw data.
bool isListValue(std::string_view field);

// The values one line of list-directed input holds up to a "/" (a repeat r*x counting r); 0 for
// a line that does not begin with a number.
size_t listValues(const std::string& line);

class ListReader {
public:
    explicit ListReader(std::function<bool(std::string&)> nextLine);

    // Each call is one READ statement: it starts at the next line and ends with its last value.
    // Reads up to n reals into out; returns the count of values taken, nulls included (fewer
    // than n when "/" ended the read). Null values and values after "/" keep their old contents.
    // EndOfInput when the lines end before n values or "/"; IoError on a value that is not a
    // number.
    size_t readReals(double* out, size_t n);
    size_t readInts(int64_t* out, size_t n);
    // one text value (quoted, or a word up to a blank, comma or "/"); false when null or "/"
    bool readText(std::string& out);
    // The values the line where the last read ended still holds after it (a repeat r*x counting
    // r, nothing after "/"): the next read starts at a new line and passes them over.
    size_t valuesLeftInLine() const;

private:
    enum class Tok { Value, Null, Slash };
    void begin();
    // the value is a view into the current line or into repValue_/quoted_, valid until the next call
    Tok next(std::string_view& value);
    std::string quoted();

    std::function<bool(std::string&)> nextLine_;
    std::string line_;
    size_t pos_ = 0;
    bool haveLine_ = false;
    bool start_ = true;          // no value or separator yet in this read
    bool commaPending_ = false;  // a comma since the last value: another comma is a null
    bool quotedValue_ = false;   // the last value was a quoted text
    std::string quoted_;
    std::string repValue_;
    bool repNull_ = false;
    uint64_t repLeft_ = 0;
};

}  // namespace engines
