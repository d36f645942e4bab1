// Fortran FORMAT edit descriptors for formatted output and input.
//
// Supported: Iw[.m], Fw.d, Ew.d[Ee], Dw.d, Gw.d[Ee], A[w], Lw, nX, Tn, TLn, TRn, /, kP, :,
// SP/SS/S, BN/BZ, nH and '...' / "..." literals, repeat counts, nested groups and format
// reversion; blanks outside literals are ignored, text after the closing ")" too. Output
// matches gfortran: rounding to nearest (ties to even) on the exact binary value, asterisks
// on overflow, "-0.00" for negative values that round to zero, Inf/NaN as gfortran prints them.
// Output records are returned as lines without a newline. Carriage control is not
// interpreted: the first character of a record is kept as written ("1H " writes a blank).
//
// Items: I takes integers, F/E/D take reals (integers are converted), A texts, L logicals,
// G any kind; a mismatch is a FormatError. Formats compile once and may be reused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engines {

using FItem = std::variant<int64_t, double, std::string, bool>;

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct FormatNode;  // compiled descriptor list (fortran_format.cpp)

class FortranFormat {
public:
    // compile "(1H ,A8,10F11.2)"; FormatError on a malformed format
    static FortranFormat compile(std::string_view text);

    // formatted output: one string per record
    std::vector<std::string> write(const std::vector<FItem>& items) const;

    // formatted input: records are taken from next() as the format needs them; a read takes at
    // least one record, and records skipped by a final "/" are passed over when they exist.
    // kinds gives per item 'i' (int64_t), 'd' (double), 'a' (string), 'l' (bool).
    // Blanks in numeric fields are ignored (BN) unless BZ; an all-blank field reads 0; a real
    // field without "." has d implied decimals; short records are padded with blanks; A without
    // a width takes the rest of the record.
    // EndOfInput when next() runs out; IoError for a field that is not a number; FormatError
    // for a literal in the format or an edit descriptor that does not suit the item kind.
    std::vector<FItem> read(const std::function<bool(std::string&)>& next,
                            const std::vector<char>& kinds) const;

    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::shared_ptr<const FormatNode> root_;
};

// compile + write
std::vector<std::string> fwrite(std::string_view format, const std::vector<FItem>& items);

// The fields of the descriptors Iw, Fw.d and Ew.d appended to a record that is built field by
// field: the same characters as in a format, without a list of items (for lines written often).
void appendI(std::string& record, int64_t v, int w);
void appendF(std::string& record, double x, int w, int d);
void appendE(std::string& record, double x, int w, int d);

// A finite x in w columns with at least lead blanks in front, so that it stays apart from the
// field before it: as Fw.d when that fits, else as Fw.k with the most decimals k < d that fit,
// else in exponent form (exponentApart); w blanks when nothing fits.
std::string fieldApart(double x, int w, int d, int lead);

// A count n as Iw with at least lead blanks in front; a count with more digits than that leaves
// room for is printed whole, wider than w, with lead blanks in front (never asterisks).
std::string countApart(int64_t n, int w, int lead = 1);

// A finite x in w columns with at least lead blanks in front, in the exponent form with one
// digit before the point (1PEw.k, letter 'E' or 'D': "6.102E+10") and the most digits that
// fit; w blanks when none fits.
std::string exponentApart(double x, int w, int lead, char letter = 'E');

// The decimal digits behind F and E output. The printed forms go through snprintf; the fast
// forms use integer arithmetic and give the same digits, or return false (a value next to a
// rounding tie, too many digits, a power of ten out of the exact range) for the printed form.
namespace format_digits {
// digits of round(a * 10^p), a >= 0 finite, p >= 0, at least p + 1 of them (leading zeros)
std::string fixedPrinted(double a, int p);
bool fixedFast(double a, int p, std::string& digits);
// the sig digits of a > 0 finite rounded to sig significant digits, and the decimal exponent
// of the first one
void scientificPrinted(double a, int sig, std::string& digits, int& exponent);
bool scientificFast(double a, int sig, std::string& digits, int& exponent);
}  // namespace format_digits

}  // namespace engines
