// List-directed input.
#include "shared/list_input.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "shared/io_error.h"
#include "shared/plain_data.h"
#include "shared/scan.h"

namespace engines {

namespace {

// the blanks of raw data: a space, a tab, a CR and the other control characters but NUL
bool isBlank(char c) { return isDataBlank(c); }
// A '*' does not end a word here; callers looking for a repeat count test for it themselves.
bool endsWord(char c) { return isBlank(c) || c == ',' || c == '/'; }

// Only a is folded to upper case, so b must be given in capitals.
bool equalsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return i == a.size() && !b[i];
}

}  // namespace

// Takes the whole of s or nothing: a sign, digits with at most one point, and an E or D exponent
// that must have digits. v is written only on success. Short numbers are computed directly, the
// others are rebuilt as text for from_chars.
bool parsePlainReal(std::string_view s, double& v) {
    const char* p = s.data();
    const char* const end = p + s.size();
    const bool neg = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const char* const whole = p;
    while (p < end && isDigit(*p)) ++p;
    const char* const wholeEnd = p;
    const char* fraction = p;
    if (p < end && *p == '.') {
        fraction = ++p;
        while (p < end && isDigit(*p)) ++p;
    }
    const char* const fractionEnd = p;
    const auto fractionDigits = fractionEnd - fraction;
    // "5." and ".5" pass; a lone sign or point has no digit and is refused.
    if (wholeEnd == whole && fractionDigits == 0) return false;
    // the exponent, held to a bound far beyond every finite value of a double
    constexpr std::int64_t kBound = std::int64_t{1} << 40;
    std::int64_t exponent = 0;
    if (p < end && (*p == 'E' || *p == 'e' || *p == 'D' || *p == 'd')) {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* const first = p;
        // Digits beyond the bound are still consumed but no longer added, so an exponent of any
        // length cannot overflow.
        for (; p < end && isDigit(*p); ++p)
            if (exponent < kBound) exponent = exponent * 10 + (*p - '0');
        if (p == first) return false;
        if (negative) exponent = -exponent;
    }
    if (p != end) return false;
    // a mantissa below 2^53 times or divided by an exact power of ten is rounded once: the
    // correctly rounded value
    const auto digits = (wholeEnd - whole) + fractionDigits;
    // Nineteen decimal digits stay below 2^64, so the mantissa cannot wrap while it is
    // accumulated.
    if (digits <= 19) {
        uint64_t mantissa = 0;
        for (const char* d = whole; d < wholeEnd; ++d) mantissa = mantissa * 10 + static_cast<unsigned>(*d - '0');
        for (const char* d = fraction; d < fractionEnd; ++d) mantissa = mantissa * 10 + static_cast<unsigned>(*d - '0');
        const std::int64_t power = exponent - fractionDigits;
        // Powers of ten up to 10^22 are exact in a double. For "1.25e1" the mantissa is 125 and
        // the power 1 - 2 = -1, giving 125 / 10 = 12.5.
        if (mantissa <= (uint64_t{1} << 53) && power >= -22 && power <= 22) {
            const auto m = static_cast<double>(mantissa);
            const double a = power >= 0 ? m * kExactTens[power] : m / kExactTens[-power];
            v = neg ? -a : a;
            return true;
        }
    }
    // otherwise the significant digits and the power of ten of the last, for from_chars
    std::string text;
    text.reserve(static_cast<size_t>(digits) + 24);
    text.append(whole, wholeEnd);
    text.append(fraction, fractionEnd);
    // With nothing but zeros this becomes text.size(), the conversion is skipped, and a stays 0
    // with the sign still applied below.
    const size_t first = std::min(text.find_first_not_of('0'), text.size());
    const size_t last = text.find_last_not_of('0');
    double a = 0.0;
    if (first < text.size()) {
        // Dropped trailing zeros move into the power: "1200e30" has last = 1, so power = 30 + 2 =
        // 32 and lead = 33, and the text becomes "12e32".
        const std::int64_t power = exponent - fractionDigits + static_cast<std::int64_t>(text.size() - 1 - last);
        // the power of ten of the first significant digit
        const std::int64_t lead = power + static_cast<std::int64_t>(last - first);
        // Magnitudes far outside the range of a double are settled here as infinity or zero, which
        // also keeps huge exponents out of the text.
        if (lead > 310) {
            a = HUGE_VAL;
        } else if (lead >= -330) {
            // The tail goes first, because erasing the front would shift the position held in
            // last.
            text.erase(last + 1);
            text.erase(0, first);
            text += 'e';
            text += std::to_string(power);
            const auto r = std::from_chars(text.data(), text.data() + text.size(), a, std::chars_format::scientific);
            // from_chars leaves a unchanged when the result is out of range, so the sign of lead
            // tells overflow from underflow.
            if (r.ec == std::errc::result_out_of_range) a = lead > 0 ? HUGE_VAL : 0.0;
            else if (r.ec != std::errc()) return false;
        }
    }
    v = neg ? -a : a;
    return true;
}

// [sign] digits [. digits] [exponent: E, D or Q with optional sign, or a bare sign]
bool parseListReal(const std::string& s, double& v) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::string rest = s.substr(i);
    if (equalsNoCase(rest, "INF") || equalsNoCase(rest, "INFINITY")) {
        v = neg ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (equalsNoCase(rest, "NAN")) {
        v = std::nan("");
        return true;
    }
    // The digits are gathered without the point and frac counts those behind it: "1.25D2" gives
    // "125" with frac 2 and ex 2, hence "125e0". Without a point in the text, strtod does not
    // depend on the locale's decimal sign.
    std::string digits;
    long frac = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            digits += s[i];
            if (point) ++frac;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return false;
    long ex = 0;
    if (i < s.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        // A bare sign is left in place for the sign test below: "1.5+3" gives digits "15", frac 1
        // and ex 3, so "15e2" = 1500.
        if (c == 'E' || c == 'D' || c == 'Q') ++i;
        else if (c != '+' && c != '-') return false;
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
        if (i == s.size()) return false;
        for (; i < s.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
            // Growth stops at six digits, which fits even a 32-bit long; the remaining characters
            // are still checked to be digits.
            if (ex < 100000) ex = ex * 10 + (s[i] - '0');
        }
        if (eneg) ex = -ex;
    }
    std::string num = digits + "e" + std::to_string(ex - frac);
    double a = std::strtod(num.c_str(), nullptr);
    v = neg ? -a : a;
    return true;
}

namespace {

// The plain form is tried first; the second parser adds what it refuses, such as a Q exponent, a
// bare signed exponent, INF and NAN.
bool parseReal(std::string_view s, double& v) { return parsePlainReal(s, v) || parseListReal(std::string(s), v); }

bool parseInt(std::string_view s, int64_t& v) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i == s.size()) return false;
    // The magnitude is built unsigned, and a negative number may be one larger, so the smallest
    // int64_t is accepted.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
    uint64_t u = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        unsigned dg = static_cast<unsigned>(s[i] - '0');
        // Tested before multiplying, so u cannot wrap. For a positive number with u =
        // 922337203685477580, a next digit 7 passes and 8 is refused.
        if (u > (limit - dg) / 10) return false;
        u = u * 10 + dg;
    }
    v = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
    return true;
}

}  // namespace

ListReader::ListReader(std::function<bool(std::string&)> nextLine) : nextLine_(std::move(nextLine)) {}

// Drops the unread rest of the current line and any repeats left from the previous read. With
// start_ set, a comma before the first value counts as a null.
void ListReader::begin() {
    haveLine_ = false;  // a read starts at the next line
    start_ = true;
    commaPending_ = false;
    repLeft_ = 0;
}

// Expects pos_ on the opening quote and leaves it just behind the closing one. A doubled quote
// stands for one, so 'it''s' yields it's. Text running over a line end is joined to the next line
// with nothing between.
std::string ListReader::quoted() {
    char q = line_[pos_++];
    std::string s;
    for (;;) {
        if (pos_ >= line_.size()) {  // the text goes on in the next line
            if (!nextLine_(line_)) throw EndOfInput("end of input inside a quoted text");
            pos_ = 0;
            continue;
        }
        char c = line_[pos_++];
        if (c == q) {
            if (pos_ < line_.size() && line_[pos_] == q) {
                s += q;
                ++pos_;
                continue;
            }
            return s;
        }
        s += c;
    }
}

// Delivers one item per call. The view in value points into line_, quoted_ or repValue_, so it
// must be used or copied before the next call. For a null the caller must not rely on value.
ListReader::Tok ListReader::next(std::string_view& value) {
    // Repeats come before any new text; quotedValue_ keeps its setting from the first delivery, so
    // each repeat of a quoted text still counts as quoted.
    if (repLeft_ > 0) {
        --repLeft_;
        value = repValue_;
        return repNull_ ? Tok::Null : Tok::Value;
    }
    for (;;) {
        if (!haveLine_) {
            if (!nextLine_(line_)) throw EndOfInput("end of input in a list-directed read");
            haveLine_ = true;
            pos_ = 0;
        }
        const char* const text = line_.data();
        const size_t size = line_.size();
        size_t at = pos_;
        while (at < size && isBlank(text[at])) ++at;
        pos_ = at;
        // commaPending_ is left alone, so a comma at the end of one line and another at the start
        // of the next enclose a null.
        if (pos_ >= line_.size()) {  // the end of a line acts as a blank
            haveLine_ = false;
            continue;
        }
        char c = line_[pos_];
        if (c == ',') {
            ++pos_;
            // The first comma after a value only separates; a further one, or one before any
            // value, marks a null. Thus "1,,2" gives 1, null, 2.
            if (commaPending_ || start_) {
                start_ = false;
                commaPending_ = true;
                return Tok::Null;
            }
            commaPending_ = true;
            continue;
        }
        // The slash is not consumed, so further calls in the same read meet it again.
        if (c == '/') return Tok::Slash;
        start_ = false;
        commaPending_ = false;
        quotedValue_ = false;
        if (c == '\'' || c == '"') {
            quoted_ = quoted();
            value = quoted_;
            quotedValue_ = true;
            return Tok::Value;
        }
        const size_t b = at;
        while (at < size && !endsWord(text[at]) && text[at] != '*') ++at;
        pos_ = at;
        if (pos_ < line_.size() && line_[pos_] == '*') {
            std::string count = line_.substr(b, pos_ - b);
            bool digits = !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
            // Without a pure digit count the '*' is an ordinary character, and the word runs on to
            // its usual end.
            if (digits) {  // r*c or r*
                int64_t r = 0;
                if (!parseInt(count, r) || r < 1)
                    throw IoError("bad repeat count \"" + count + "\" in list-directed input");
                ++pos_;
                repNull_ = pos_ >= line_.size() || endsWord(line_[pos_]);
                if (repNull_) {
                    repValue_.clear();
                } else if (line_[pos_] == '\'' || line_[pos_] == '"') {
                    repValue_ = quoted();
                    quotedValue_ = true;
                } else {
                    size_t vb = pos_;
                    while (pos_ < line_.size() && !endsWord(line_[pos_])) ++pos_;
                    repValue_ = line_.substr(vb, pos_ - vb);
                }
                // This call delivers the first copy itself, so "3*7" leaves two for later calls.
                repLeft_ = static_cast<uint64_t>(r) - 1;
                value = repValue_;
                return repNull_ ? Tok::Null : Tok::Value;
            }
            while (pos_ < line_.size() && !endsWord(line_[pos_])) ++pos_;
        }
        value = std::string_view(line_).substr(b, pos_ - b);
        return Tok::Value;
    }
}

// Returns how many items were passed before a slash, or n. Nulls count but leave their element of
// out unchanged: "1,,3/" with n = 5 returns 3 and does not touch out[1].
size_t ListReader::readReals(double* out, size_t n) {
    begin();
    std::string_view v;
    for (size_t i = 0; i < n; ++i) {
        // a plain number on the current line is taken here as next() and parseReal take it;
        // anything else goes the general way
        if (repLeft_ == 0 && haveLine_) {
            const char* const text = line_.data();
            const size_t size = line_.size();
            size_t at = pos_;
            while (at < size && isBlank(text[at])) ++at;
            const char c = at < size ? text[at] : ' ';
            // A comma, slash, quote or letter is left to next(), which keeps the separator state;
            // pos_ has not moved yet, so falling through loses nothing.
            if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
                size_t e = at;
                while (e < size && !endsWord(text[e]) && text[e] != '*') ++e;
                double x = 0.0;
                if ((e == size || text[e] != '*') && parsePlainReal(std::string_view(text + at, e - at), x)) {
                    // The same state next() leaves after an unquoted value; otherwise a following
                    // comma could be taken for a null.
                    start_ = false;
                    commaPending_ = false;
                    quotedValue_ = false;
                    pos_ = e;
                    out[i] = x;
                    continue;
                }
            }
        }
        Tok t;
        try {
            t = next(v);
        } catch (const EndOfInput&) {
            throw EndOfInput("end of input after " + std::to_string(i) + " of " + std::to_string(n) +
                             " values in a list-directed read");
        }
        if (t == Tok::Slash) return i;
        if (t == Tok::Value) {
            double x;
            // A quoted text is refused even when it spells a number.
            if (quotedValue_ || !parseReal(v, x))
                throw IoError("bad real value \"" + std::string(v) + "\" in list-directed input");
            out[i] = x;
        }
    }
    return n;
}

// Looks ahead in the current line without changing the reader. Repeats count in full and words are
// not checked as numbers: "3*1.5, 2 / 9" gives 4, since the slash ends the count. Nulls between
// commas are not counted.
size_t ListReader::valuesLeftInLine() const {
    size_t left = static_cast<size_t>(repLeft_);
    if (!haveLine_) return left;
    const size_t size = line_.size();
    for (size_t at = pos_; at < size;) {
        const char c = line_[at];
        if (isBlank(c) || c == ',') {
            ++at;
            continue;
        }
        if (c == '/') break;
        if (c == '\'' || c == '"') {
            const size_t close = line_.find(c, at + 1);
            ++left;
            // A text without its closing quote takes up the rest of the line, so it is the last
            // value counted.
            if (close == std::string::npos) break;
            at = close + 1;
            continue;
        }
        const size_t b = at;
        while (at < size && !endsWord(line_[at])) ++at;
        const std::string_view word(line_.data() + b, at - b);
        const size_t star = word.find('*');
        int64_t r = 0;
        if (star != std::string_view::npos && star > 0 &&
            word.substr(0, star).find_first_not_of("0123456789") == std::string_view::npos &&
            parseInt(word.substr(0, star), r) && r > 0)
            left += static_cast<size_t>(r);
        else
            ++left;
    }
    return left;
}

// Stricter than readReals: the number must be finite and in the plain form, so INF or a Q exponent
// fails. "2*3.5" passes and "0*1" does not.
bool isListValue(std::string_view field) {
    const size_t slash = field.find('/');
    // Only what stands before the slash is judged; a slash in front is accepted by itself.
    if (slash != std::string_view::npos) return slash == 0 || isListValue(field.substr(0, slash));
    if (field.empty()) return false;
    const size_t star = field.find('*');
    if (star != std::string_view::npos) {
        int64_t r = 0;
        if (star == 0 || field.substr(0, star).find_first_not_of("0123456789") != std::string_view::npos ||
            !parseInt(field.substr(0, star), r) || r < 1)
            return false;
        field.remove_prefix(star + 1);
        if (field.empty()) return true;  // r* : r null values
    }
    double v = 0.0;
    return parsePlainReal(field, v) && std::isfinite(v);
}

// Counts the values of a line whose first item reads as a real, otherwise 0. For "2*1 7" the first
// read leaves one repeat and one word, so the result is 1 + 2 = 3.
size_t listValues(const std::string& line) {
    // The source hands the line out once, so the reader cannot go beyond it.
    ListReader count([&line, given = false](std::string& l) mutable {
        if (given) return false;
        l = line;
        given = true;
        return true;
    });
    double first = 0.0;
    try {
        if (count.readReals(&first, 1) == 0) return 0;
    } catch (const IoError&) {
        return 0;
    }
    return 1 + count.valuesLeftInLine();
}

// Follows the same rules for nulls, slash and return value as readReals, but takes only a sign and
// digits, so "3.0" is an error.
size_t ListReader::readInts(int64_t* out, size_t n) {
    begin();
    std::string_view v;
    for (size_t i = 0; i < n; ++i) {
        Tok t;
        try {
            t = next(v);
        } catch (const EndOfInput&) {
            throw EndOfInput("end of input after " + std::to_string(i) + " of " + std::to_string(n) +
                             " values in a list-directed read");
        }
        if (t == Tok::Slash) return i;
        if (t == Tok::Value) {
            int64_t x;
            if (quotedValue_ || !parseInt(v, x))
                throw IoError("bad integer value \"" + std::string(v) + "\" in list-directed input");
            out[i] = x;
        }
    }
    return n;
}

// Accepts quoted and unquoted words alike. A null or a slash returns false with out unchanged; end
// of input passes on as the exception from next().
bool ListReader::readText(std::string& out) {
    begin();
    std::string_view v;
    if (next(v) != Tok::Value) return false;
    // Copies the characters, as the view refers to the reader's own buffers.
    out = v;
    return true;
}

}  // namespace engines
