// Fortran FORMAT compiler, writer and reader.
#include "shared/fortran_format.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "shared/characters.h"
#include "shared/io_error.h"

namespace engines {

namespace {

// Upper bounds that keep a damaged run-time format from allocating without limit.
constexpr int kMaxNumber = 32767;           // widths, repeat counts, tab positions
// Writer::move checks every column against this before a record is padded, so a format such as
// (T32767) or a long run of X cannot make a record grow without limit.
constexpr size_t kMaxRecord = size_t{1} << 20;
constexpr uint64_t kMaxSteps = uint64_t{1} << 18;  // descriptors run beyond those that items need

// The order matters: isData takes everything up to L as a descriptor that transfers an item. A new
// data descriptor must go before L, and a new control after it.
enum class K : uint8_t { I, F, E, D, G, A, L, X, T, TL, TR, Slash, Colon, P, Lit, SP, SS, BN, BZ, Group };

bool isData(K k) { return k <= K::L; }

// One parsed descriptor. Only rep is expanded by runGroup, so a count that belongs to the
// descriptor itself goes into w instead: 3X is rep 1 with w 3, while 3/ is rep 3.
struct Desc {
    K kind;
    int rep = 1;
    int w = -1;      // width (-1: none); X/T/TL/TR: the count or column; P: the scale factor
    int d = -1;      // decimals (I: minimum digits m)
    int e = -1;      // exponent digits
    int group = -1;  // index of the nested group (K::Group)
    std::string lit;
};

}  // namespace

// The parsed form of a format. Nested groups lie flat in one vector and refer to each other by
// index, because references into groups would not survive its growth during parsing. Parser fills
// it once; a run only reads it.
struct FormatNode {
    std::vector<std::vector<Desc>> groups;  // groups[0] is the outer list
    // The last group of the outer list, or 0 when it has none. For (I5,2(F8.2),A) it is 1, so
    // further records repeat 2(F8.2),A and not the I5.
    size_t revert = 0;                      // index in groups[0] where reversion starts
    // Without a data descriptor in the repeated part, reversion would go round without ever taking
    // an item; runFormat refuses that case by this flag.
    bool revertHasData = false;
};

namespace {

// ---------------------------------------------------------------- compiling

class Parser {
public:
    Parser(std::string_view text, FormatNode& node) : s_(text), node_(node) {}

    // Parses the outer list into groups[0] and then derives the reversion point from it. The node
    // must arrive empty, since the walk takes groups[0] to be the outer list.
    void run() {
        skipBlanks();
        if (pos_ >= s_.size() || s_[pos_] != '(') fail("a format must begin with \"(\"");
        ++pos_;
        node_.groups.emplace_back();
        parseList(0);
        // characters after the closing parenthesis are ignored, as in Fortran
        const auto& top = node_.groups[0];
        // The search goes from the right because reversion returns to the last group of the outer
        // list; when it finds none, revert stays 0 and the whole format is repeated.
        for (size_t i = top.size(); i-- > 0;) {
            if (top[i].kind == K::Group) {
                node_.revert = i;
                break;
            }
        }
        for (size_t i = node_.revert; i < top.size(); ++i) {
            if (hasData(top[i])) node_.revertHasData = true;
        }
    }

private:
    // The column is where parsing stood when the error was noticed, counted from 1, which can be
    // just after the offending character.
    [[noreturn]] void fail(const std::string& why) const {
        throw FormatError("format error: " + why + " at column " + std::to_string(pos_ + 1) +
                          " of " + std::string(s_));
    }

    void skipBlanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    // Moves pos_ past blanks as a side effect, so a caller that gets a letter can consume it with
    // ++pos_. Returns -1 at the end of the text.
    int peekUpper() {
        skipBlanks();
        return pos_ < s_.size() ? std::toupper(static_cast<unsigned char>(s_[pos_])) : -1;
    }
    bool digitNext() {
        skipBlanks();
        return pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]));
    }
    // The limit is tested after each digit, so v never exceeds 327679 and cannot overflow however
    // many digits follow. Callers check digitNext first; without a digit the result would be 0.
    int number() {  // unsigned integer; blanks inside are ignored
        long v = 0;
        while (digitNext()) {
            v = v * 10 + (s_[pos_++] - '0');
            if (v > kMaxNumber) fail("number too large");
        }
        return static_cast<int>(v);
    }
    // -1 means that no number was written, which must stay distinct from a written 0: F0.2 asks
    // for the narrowest field, while F.2 is an error.
    int optNumber() { return digitNext() ? number() : -1; }

    bool hasData(const Desc& d) const {
        if (isData(d.kind)) return true;
        if (d.kind != K::Group) return false;
        for (const auto& c : node_.groups[static_cast<size_t>(d.group)])
            if (hasData(c)) return true;
        return false;
    }

    // Reads items into groups[g] up to and including the matching ")"; the caller has already
    // consumed the "(". Commas are just skipped, so items may follow each other with none or
    // several between them.
    void parseList(size_t g) {
        for (;;) {
            int c = peekUpper();
            if (c < 0) fail("missing \")\"");
            if (c == ')') {
                ++pos_;
                return;
            }
            if (c == ',') {
                ++pos_;
                continue;
            }
            Desc d = parseItem();
            if (d.kind == K::Group) {
                // The child's index is taken before the vector grows. Parsing the child may add
                // more groups and reallocate the vector, which is why groups[g] is looked up
                // afresh for the push_back below and never held as a reference.
                size_t child = node_.groups.size();
                d.group = static_cast<int>(child);
                node_.groups.emplace_back();
                ++pos_;  // '('
                parseList(child);
            }
            node_.groups[g].push_back(std::move(d));
        }
    }

    // Reads an optional number and then lets the letter decide what it was: a repeat count, a
    // scale factor, the count of X or the length of H text. On return pos_ is past the item,
    // except for a group, whose "(" is left to parseList.
    Desc parseItem() {
        int sign = 1;
        bool signed_ = false;
        int c = peekUpper();
        if (c == '-' || c == '+') {
            sign = c == '-' ? -1 : 1;
            signed_ = true;
            ++pos_;
            if (!digitNext()) fail("a sign must be followed by a scale factor");
        }
        int n = optNumber();
        c = peekUpper();
        if (c < 0) fail("missing \")\"");
        if (signed_ && c != 'P') fail("a signed number must be followed by P");
        // Zero passes here for P, where 0P restores the unscaled state, and for T and H, which
        // reject it below with messages of their own.
        if (n == 0 && c != 'P' && c != 'T' && c != 'H') fail("a repeat count must be positive");
        Desc d{};
        auto letter = [&](K k) { d.kind = k; ++pos_; };
        switch (c) {
        case '(':
            d.kind = K::Group;
            d.rep = n < 0 ? 1 : n;
            return d;  // the caller consumes '('
        case '\'':
        case '"': {
            if (n >= 0) fail("a quoted text takes no count");
            d.kind = K::Lit;
            // Quoted text is read straight from s_ and not through peekUpper, so that its blanks
            // and case are kept. A doubled quote stands for one: 'it''s' gives it's.
            char q = s_[pos_++];
            for (;;) {
                if (pos_ >= s_.size()) fail("unterminated quoted text");
                char ch = s_[pos_++];
                if (ch == q) {
                    if (pos_ < s_.size() && s_[pos_] == q) {
                        d.lit += q;
                        ++pos_;
                        continue;
                    }
                    break;
                }
                d.lit += ch;
            }
            return d;
        }
        case 'H':
            if (n <= 0) fail("H needs a positive count");
            ++pos_;
            // The length is checked before the copy. The text is taken by count alone, so commas,
            // quotes and parentheses inside it have no meaning: 3Ha,) is the text a,).
            if (s_.size() - pos_ < static_cast<size_t>(n)) fail("H text runs past the end");
            d.kind = K::Lit;
            d.lit = std::string(s_.substr(pos_, static_cast<size_t>(n)));
            pos_ += static_cast<size_t>(n);
            return d;
        case 'P':
            if (n < 0) fail("P needs a scale factor");
            letter(K::P);
            d.w = sign * n;
            return d;
        case 'X':
            letter(K::X);
            d.w = n < 0 ? 1 : n;
            return d;
        case '/':
            letter(K::Slash);
            d.rep = n < 0 ? 1 : n;
            return d;
        case ':':
            if (n >= 0) fail("\":\" takes no count");
            letter(K::Colon);
            return d;
        case 'T': {
            if (n >= 0) fail("T takes no repeat count");
            ++pos_;
            int c2 = peekUpper();
            // T, TL and TR share a first letter. When neither L nor R follows, the character
            // belongs to the column number and must not be consumed.
            d.kind = c2 == 'L' ? K::TL : c2 == 'R' ? K::TR : K::T;
            if (d.kind != K::T) ++pos_;
            d.w = optNumber();
            if (d.w < 1) fail("T, TL and TR need a positive number");
            return d;
        }
        case 'S':
        case 'B': {
            if (n >= 0) fail("sign and blank controls take no count");
            ++pos_;
            int c2 = peekUpper();
            if (c == 'S') {
                // A bare S acts as SS. The second letter is consumed only when it is P or S,
                // because after a bare S it can be the start of the next descriptor.
                d.kind = c2 == 'P' ? K::SP : K::SS;
                if (c2 == 'P' || c2 == 'S') ++pos_;
            } else {
                if (c2 != 'N' && c2 != 'Z') fail("expected BN or BZ");
                d.kind = c2 == 'N' ? K::BN : K::BZ;
                ++pos_;
            }
            return d;
        }
        case 'I': case 'F': case 'E': case 'D': case 'G': case 'A': case 'L':
            break;
        default:
            fail(std::string("unexpected \"") + s_[pos_] + "\"");
        }
        d.kind = c == 'I' ? K::I : c == 'F' ? K::F : c == 'E' ? K::E : c == 'D' ? K::D
               : c == 'G' ? K::G : c == 'A' ? K::A : K::L;
        ++pos_;
        d.rep = n < 0 ? 1 : n;
        d.w = optNumber();
        // Only A may go without a width; the negative w then stands for the whole text on output
        // and the rest of the record on input.
        if (d.w < 0 && d.kind != K::A) fail(std::string(1, static_cast<char>(c)) + " needs a width");
        if (d.w == 0 && (d.kind == K::A || d.kind == K::L || d.kind == K::E || d.kind == K::D))
            fail("zero width");
        if (peekUpper() == '.') {
            if (d.kind == K::A || d.kind == K::L) fail("A and L take no decimals");
            ++pos_;
            d.d = optNumber();
            if (d.d < 0) fail("a number must follow \".\"");
        } else if (d.kind == K::F || d.kind == K::E || d.kind == K::D) {
            fail(std::string(1, static_cast<char>(c)) + " needs \".d\"");
        }
        if ((d.kind == K::E || d.kind == K::G) && d.d >= 0 && peekUpper() == 'E') {
            // The E is an exponent part only when digits follow, as in E14.6E3, which gives w 14,
            // d 6 and e 3. Otherwise the position is restored so that parseList meets the E as a
            // new item.
            size_t save = pos_;
            ++pos_;
            if (digitNext()) {
                d.e = number();
                if (d.e < 1) fail("exponent digits must be positive");
            } else {
                pos_ = save;  // an E descriptor follows without a comma
            }
        }
        return d;
    }

    std::string_view s_;
    FormatNode& node_;
    size_t pos_ = 0;
};

// ---------------------------------------------------------------- walking

// Runs the items of one group once; false when the transfer ends (no items left at a data
// descriptor or a colon).
template <class Ctx>
bool runGroup(const FormatNode& f, size_t g, size_t from, Ctx& ctx) {
    const auto& list = f.groups[g];
    for (size_t i = from; i < list.size(); ++i) {
        const Desc& d = list[i];
        if (d.kind == K::Group) {
            for (int r = 0; r < d.rep; ++r) {
                // Each repetition of a group costs a step even if the group does nothing, so
                // nested empty repeats also run into the limit.
                ctx.tick();
                // A false result ends the whole transfer, so it is passed up through every
                // enclosing group without running what follows them.
                if (!runGroup(f, static_cast<size_t>(d.group), 0, ctx)) return false;
            }
        } else if (isData(d.kind)) {
            for (int r = 0; r < d.rep; ++r) {
                // Tested before each repetition, so (5I3) with two items stops at the third. Text
                // after the last item is still written, since only a data descriptor or a colon
                // ends the walk: (I3,' a',I3) with the single item 1 writes "  1 a".
                if (!ctx.more()) return false;
                ctx.data(d);
            }
        } else if (d.kind == K::Colon) {
            // Stops before the text that follows when no items are left, so a separator written
            // after a colon does not trail the last item.
            if (!ctx.more()) return false;
        } else {
            for (int r = 0; r < d.rep; ++r) {
                ctx.tick();
                ctx.control(d);
            }
        }
    }
    return true;
}

// Runs the format once and then, while items remain, from the reversion point, each round on a new
// record: (I3) with three items makes three records. Ctx is the side that moves the data, Writer
// or Reader here, and supplies more, data, control, newRecord and tick.
template <class Ctx>
void runFormat(const FormatNode& f, Ctx& ctx) {
    if (!runGroup(f, 0, 0, ctx)) return;
    while (ctx.more()) {
        // No round would take an item here and the loop could not end by itself. (I3,('x')) with
        // two items is such a case: the repeated part is only the text.
        if (!f.revertHasData) throw FormatError("format error: items remain but the format has no data descriptor to take them");
        ctx.newRecord();
        ctx.tick();
        if (!runGroup(f, 0, f.revert, ctx)) return;
    }
}

// ---------------------------------------------------------------- numbers out

// snprintf into a string of any length
std::string printed(const char* fmt, int prec, double a) {
    // The stack buffer serves ordinary numbers; a value near 1e308 in fixed form needs over 300
    // characters, and then the length returned by the first call sizes the second. fmt must take a
    // precision and a double, in that order.
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, fmt, prec, a);
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), fmt, prec, a);
    s.resize(static_cast<size_t>(n));
    return s;
}

}  // namespace

namespace format_digits {

namespace {

// 10^0 .. 10^22, each exact in a double
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// 10^22 is the last power of ten that a double holds exactly. A larger one would add a rounding of
// its own and break the error bound that roundedClearOfTie relies on.
constexpr int kMaxPow10 = 22;

// round(y) for 0 <= y < 2^52, where y is the correctly rounded product or quotient of the value
// and a power of ten (off by at most half a unit in its last place): false when the exact value
// might lie on the other side of a tie.
bool roundedClearOfTie(double y, uint64_t& r) {
    // Written as a negated range so that NaN is refused too. The upper limit keeps the spacing of
    // doubles at one half or less, so a fraction can still be told from a tie.
    if (!(y >= 0 && y < 0x1p52)) return false;
    const double whole = std::floor(y);
    const double frac = y - whole;  // exact below 2^52
    // y is off by at most y x 2^-53, and the margin is eight times that. An exact tie is refused
    // as well: 0.125 to two decimals gives y = 12.5, and the caller turns to printf, which rounds
    // on the exact value.
    if (std::fabs(frac - 0.5) <= y * 0x1p-50) return false;
    r = static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
    return true;
}

void appendDigits(std::string& out, uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

}  // namespace

// The reference for fixedFast: the digits of a to p decimals with the point removed, with at least
// p + 1 of them. 3.14159 with p 2 gives 314, and 0.05 gives 005.
std::string fixedPrinted(double a, int p) {
    std::string s = printed("%.*f", p, a);
    auto dot = s.find('.');
    if (dot != std::string::npos) s.erase(dot, 1);
    return s;
}

// Gives the same digits as fixedPrinted with one multiplication, or returns false and leaves
// digits untouched when it cannot be sure. For 0.05 with p 2 the product rounds to 5 and is padded
// to 005.
bool fixedFast(double a, int p, std::string& digits) {
    if (p < 0 || p > kMaxPow10) return false;
    uint64_t r = 0;
    if (!roundedClearOfTie(a * kPow10[p], r)) return false;
    digits.clear();
    appendDigits(digits, r);
    // printf writes at least one digit before the point
    if (digits.size() < static_cast<size_t>(p) + 1) digits.insert(0, static_cast<size_t>(p) + 1 - digits.size(), '0');
    return true;
}

// Gives sig digits without the point and the power of ten of the first one: 1234 with sig 3 gives
// 123 and exponent 3. sig must be at least 1.
void scientificPrinted(double a, int sig, std::string& digits, int& exponent) {
    std::string s = printed("%.*e", sig - 1, a);
    auto epos = s.find('e');
    digits.clear();
    for (size_t i = 0; i < epos; ++i)
        if (s[i] != '.') digits += s[i];
    exponent = std::atoi(s.c_str() + epos + 1);
}

// Scales a so that sig digits stand before the point and rounds to an integer. For 1234 with sig
// 3, e is 3, shift is -1, y is 123.4 and the digits are 123. False means that the caller must use
// scientificPrinted.
bool scientificFast(double a, int sig, std::string& digits, int& exponent) {
    // Zero, NaN and infinity have no usable logarithm. Fifteen digits keep y below 10^15, which is
    // under the 2^52 that roundedClearOfTie accepts.
    if (!(a > 0 && a <= std::numeric_limits<double>::max()) || sig < 1 || sig > 15) return false;
    int e = static_cast<int>(std::floor(std::log10(a)));
    // the logarithm may miss by one next to a power of ten: the range check puts it right
    for (int tries = 0; tries < 3; ++tries) {
        const int shift = sig - 1 - e;
        if (shift > kMaxPow10 || shift < -kMaxPow10) return false;
        // A negative shift divides by an exact power, since 10^-n itself is not exact in a double.
        // Either way there is one rounding, as roundedClearOfTie requires.
        const double y = shift >= 0 ? a * kPow10[shift] : a / kPow10[-shift];
        if (y < kPow10[sig - 1]) {
            --e;
            continue;
        }
        if (y >= kPow10[sig]) {
            ++e;
            continue;
        }
        uint64_t r = 0;
        if (!roundedClearOfTie(y, r)) return false;
        if (static_cast<double>(r) == kPow10[sig]) {  // 9.9996 to four digits is 1.000E+01
            r /= 10;
            ++e;
        }
        digits.clear();
        appendDigits(digits, r);
        exponent = e;
        return true;
    }
    return false;
}

}  // namespace format_digits

namespace {

// Overflow is shown by a field full of asterisks. At least one is written, so a field without a
// width still shows something.
std::string stars(int w) { return std::string(static_cast<size_t>(w > 0 ? w : 1), '*'); }

// Right-justifies s in w columns. Width 0 returns s as it is, and a text that is too long is
// replaced by asterisks and never cut.
std::string fit(std::string s, int w) {
    if (w == 0) return s;
    if (s.size() > static_cast<size_t>(w)) return stars(w);
    s.insert(0, static_cast<size_t>(w) - s.size(), ' ');
    return s;
}

std::string signOf(bool neg, bool plus) { return neg ? "-" : plus ? "+" : ""; }

std::string infNan(double x, int w, bool plus) {
    if (w > 0 && w < 3) return stars(w);
    if (std::isnan(x)) return fit("NaN", w);
    std::string sg = signOf(std::signbit(x), plus);
    // The long word is used only when it fits with its sign: minus infinity is -Infinity in nine
    // columns and -Inf, padded, in eight. Width 0 takes the short word.
    std::string body = (w == 0 || w >= 8 + static_cast<int>(sg.size())) ? "Infinity" : "Inf";
    if (w == 0) body = "Inf";
    return fit(sg + body, w);
}

// Decimal digits of round(a * 10^p) (a >= 0, finite), ties to even on the exact binary value.
std::string scaledDigits(double a, int p) {
    // p is the number of decimals plus the scale factor, so it turns negative when a negative
    // scale outweighs the decimals; the code below then rounds to tens, hundreds and so on.
    if (p >= 0) {
        std::string s;
        if (format_digits::fixedFast(a, p, s)) return s;
        return format_digits::fixedPrinted(a, p);
    }
    // rounding to a position left of the units digit
    double ip = std::trunc(a);
    std::string s = printed("%.*f", 0, ip);
    // The fraction was cut from ip, but it still decides a tie: with p = -2, 1250 is an exact tie
    // and keeps the even 12, while 1250.5 lies above it and gives 13.
    bool fracNonZero = ip != a;
    size_t q = static_cast<size_t>(-p);
    // Leading zeros make sure that at least one digit is kept, which kept.back() below needs.
    if (s.size() < q + 1) s.insert(0, q + 1 - s.size(), '0');
    std::string kept = s.substr(0, s.size() - q), dropped = s.substr(s.size() - q);
    std::string half = "5" + std::string(q - 1, '0');
    int cmp = dropped.compare(half);
    bool up = cmp > 0 || (cmp == 0 && (fracNonZero || (kept.back() - '0') % 2 == 1));
    if (up) {
        // Carries through trailing nines; when every digit was a nine, a new leading 1 is
        // inserted, so 99 becomes 100.
        size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) kept.insert(0, "1"); else ++kept[i - 1];
    }
    return kept;
}

// F editing. The digits of |x| x 10^(d+k) come as one string, and the point is placed d digits
// from its end: 3.14159 with d 2 gives 314 and 3.14, and with scale factor 1 it gives 3142 and
// 31.42.
std::string fmtF(double x, int w, int d, int k, bool plus) {
    if (!std::isfinite(x)) return infNan(x, w, plus);
    bool neg = std::signbit(x);
    std::string n = scaledDigits(std::fabs(x), d + k);
    const size_t dn = static_cast<size_t>(d);
    // With a negative scale factor there can be fewer digits than decimals. 0.5 with d 3 and k -2
    // yields 05, which is filled to 005 and written as .005.
    if (n.size() < dn) n.insert(0, dn - n.size(), '0');
    // the integer part without its leading zeros: n[ib, ie); the fraction: the last d digits
    const size_t ie = n.size() - dn;
    size_t ib = 0;
    while (ib < ie && n[ib] == '0') ++ib;
    const size_t sgn = neg || plus ? 1 : 0;
    std::string s;
    s.reserve(sgn + 2 + (ie - ib) + dn);
    if (sgn) s += neg ? '-' : '+';
    // The zero before the point is optional and gives way when the field is tight: 0.5 is 0.50 in
    // F4.2 but .50 in F3.2 and F0.2. With no decimals it is needed, or the field would have no
    // digit.
    if (ib == ie && (d == 0 || (w > 0 && sgn + 1 + dn < static_cast<size_t>(w)))) s += '0';
    s.append(n, ib, ie - ib);
    s += '.';
    s.append(n, ie, dn);
    return fit(std::move(s), w);
}

// E, D and the E form of G (letter 'E' or 'D'), appended to out
void appendEField(std::string& out, double x, int w, int d, int e, int k, char letter, bool plus) {
    if (!std::isfinite(x)) {
        out += infNan(x, w, plus);
        return;
    }
    // Outside this range there would be no significant digit left (k <= 0), or the point would
    // fall beyond the last digit (k > 0). Inside it sig is at least 1, as the digit routines
    // require.
    if (k <= 0 ? !(-d < k) : !(k < d + 2))
        throw FormatError("format error: scale factor " + std::to_string(k) +
                          "P out of range for " + letter + std::to_string(w) + "." + std::to_string(d));
    // A positive scale factor moves the point without costing decimals, so it has one digit more:
    // with d 4, 1234 is 0.1234E+04 under 0P and 1.2340E+03 under 1P.
    int sig = k <= 0 ? d + k : d + 1;
    double a = std::fabs(x);
    std::string digits;
    int ex = 0;
    if (a == 0) {
        digits.assign(static_cast<size_t>(sig), '0');
    } else {
        int e10 = 0;
        if (!format_digits::scientificFast(a, sig, digits, e10))
            format_digits::scientificPrinted(a, sig, digits, e10);
        // e10 belongs to a number with one digit before the point; the field has k of them, so the
        // exponent changes by 1 - k.
        ex = e10 + 1 - k;
    }
    // digits before the point (k > 0) and after it
    const size_t ipn = k <= 0 ? 0 : static_cast<size_t>(k);
    const size_t lead = k <= 0 ? static_cast<size_t>(-k) : 0;  // zeros after the point
    int ae = ex < 0 ? -ex : ex;
    char esign = ex < 0 ? '-' : '+';
    char dg[16];
    const size_t dgn = static_cast<size_t>(std::to_chars(dg, dg + sizeof dg, ae).ptr - dg);
    // the exponent: letter, sign and digits, or the sign and three digits
    size_t esn = 0;
    // With explicit exponent digits, an exponent that needs more of them overflows the field.
    // Without them the exponent takes four columns either way: E+05, or +105, where the letter
    // gives its place to the third digit.
    if (e > 0) {
        if (dgn > static_cast<size_t>(e)) {
            out += stars(w);
            return;
        }
        esn = static_cast<size_t>(e) + 2;
    } else if (ae <= 99) {
        esn = 4;
    } else if (ae <= 999) {
        esn = 4;
    } else {
        out += stars(w);
        return;
    }
    const bool neg = std::signbit(x);
    const size_t sgn = neg || plus ? 1 : 0;
    const size_t len = sgn + 1 + lead + digits.size() + esn;  // sign ip . fp exponent
    // As in fmtF, the leading zero is written only if a column is left for it; width 0 never gets
    // one.
    const bool zero = ipn == 0 && len < static_cast<size_t>(w);
    const size_t size = len + (zero ? 1 : 0);
    if (w != 0 && size > static_cast<size_t>(w)) {
        out += stars(w);
        return;
    }
    // the field is written in place: padding, sign, digits around the point, exponent
    const size_t pad = w != 0 ? static_cast<size_t>(w) - size : 0;
    const size_t at = out.size();
    out.resize(at + pad + size);
    char* p = std::fill_n(out.data() + at, pad, ' ');
    if (sgn) *p++ = neg ? '-' : '+';
    if (zero) *p++ = '0';
    const size_t ip = std::min(ipn, digits.size());
    p = std::copy_n(digits.data(), ip, p);
    *p++ = '.';
    p = std::fill_n(p, lead, '0');
    p = std::copy(digits.begin() + static_cast<std::ptrdiff_t>(ip), digits.end(), p);
    if (e > 0 || ae <= 99) {
        *p++ = letter;
        *p++ = esign;
        const size_t width = e > 0 ? static_cast<size_t>(e) : 2;
        p = std::fill_n(p, width - dgn, '0');
    } else {
        *p++ = esign;
    }
    p = std::copy_n(dg, dgn, p);
    assert(p == out.data() + out.size());
}

std::string fmtE(double x, int w, int d, int e, int k, char letter, bool plus) {
    std::string s;
    appendEField(s, x, w, d, e, k, letter, plus);
    return s;
}

void appendIField(std::string& out, int64_t v, int w, int m, bool plus) {
    // Negated as an unsigned number, because the smallest int64_t has no positive counterpart and
    // negating it as signed would be undefined.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char dg[24];
    const size_t dgn = (m == 0 && u == 0) ? 0 : static_cast<size_t>(std::to_chars(dg, dg + sizeof dg, u).ptr - dg);
    const size_t zeros = m > 0 && dgn < static_cast<size_t>(m) ? static_cast<size_t>(m) - dgn : 0;
    const size_t sgn = v < 0 || plus ? 1 : 0;
    const size_t size = sgn + zeros + dgn;
    if (w != 0) {
        if (size > static_cast<size_t>(w)) {
            out += stars(w);
            return;
        }
        out.append(static_cast<size_t>(w) - size, ' ');
    }
    if (sgn) out += v < 0 ? '-' : '+';
    out.append(zeros, '0');
    out.append(dg, dgn);
}

std::string fmtI(int64_t v, int w, int m, bool plus) {
    std::string s;
    appendIField(s, v, w, m, plus);
    return s;
}

// Aw: the first w characters of s, or s blank-padded on the left to w; a character of UTF-8 is
// one (never cut), so that a label of eight characters takes eight columns.
std::string fmtA(const std::string& s, int w) {
    if (w < 0) return s;
    const size_t uw = static_cast<size_t>(w);
    const size_t n = characterCount(s);
    if (n >= uw) return std::string(firstCharacters(s, uw));
    return std::string(uw - n, ' ') + s;
}

bool ascii(const std::string& s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// w must be at least 1: the letter takes the last column and blanks fill the rest.
std::string fmtL(bool b, int w) { return std::string(static_cast<size_t>(w - 1), ' ') + (b ? 'T' : 'F'); }

// 10^n by repeated multiplication, as the thresholds of the G switch are computed in gfortran
double pow10(int n) {
    // The loop must stay: a table or std::pow could differ in the last bit and move a switch point
    // of fmtG.
    double r = 1.0;
    for (int i = 0; i < n; ++i) r *= 10.0;
    for (int i = 0; i > n; --i) r /= 10.0;
    return r;
}

// G for reals: F form with n trailing blanks when 0.1 <= |x| < 10^d after rounding, else E form.
// The switch points are compared in double precision exactly as gfortran does, so that values
// next to a boundary take the same form.
std::string fmtG(double x, const Desc& d, int k, bool plus) {
    if (d.d < 0) throw FormatError("format error: G for a real value needs \".d\"");
    if (d.w == 0) throw FormatError("format error: G0 is not supported for real values");
    if (!std::isfinite(x)) return infNan(x, d.w, plus);
    // The F form leaves blank the columns that an exponent would take, so that both forms line up
    // in a table. The next line keeps at least one column for the number.
    int n = d.e > 0 ? d.e + 2 : 4;
    if (n >= d.w) n = d.w - 1;
    double m = std::fabs(x);
    int decimals;
    if (m == 0) {
        decimals = d.d - 1;
    } else {
        // rsc lowers each power of ten by half a unit of the last digit, so the test sees the
        // value as it will be rounded. With d 3 it is 0.9995: the F form starts at 0.09995 and
        // ends below 999.5.
        const double r = 0.5, expd = pow10(d.d), rsc = 1 - r / expd;
        if (m < 0.1 * rsc || r >= expd - m || d.d == 0) return fmtE(x, d.w, d.d, d.e, k, 'E', plus);
        // A binary search for the decade of m, which ends with mid one above the number of digits
        // before the point. For 12.34 with d 4 it tries 2, 4 and 3 and stops at 3, so decimals is
        // 4 + 1 - 3 = 2.
        int low = 0, high = d.d + 1, lbound = 0, ubound = d.d + 1, mid = 0;
        while (low <= high) {
            mid = (low + high) / 2;
            double t = pow10(mid - 1) * rsc;
            if (m < t) {
                ubound = mid;
                if (ubound == lbound + 1) break;
                high = mid - 1;
            } else if (m > t) {
                lbound = mid;
                if (ubound == lbound + 1) {
                    ++mid;
                    break;
                }
                low = mid + 1;
            } else {
                ++mid;
                break;
            }
        }
        decimals = d.d + 1 - mid;
    }
    // The scale factor is passed as 0 because it applies to the E form of G only.
    std::string f = fmtF(x, d.w - n, decimals < 0 ? 0 : decimals, 0, plus);
    // The F part was narrower than the field, so its asterisks are replaced by a full width of
    // them.
    if (f[0] == '*') return stars(d.w);
    return f + std::string(static_cast<size_t>(n), ' ');
}

// The cases follow the order of the alternatives in FItem: int64_t, double, string, bool.
// Writer::data tests the same indices, so both must change with the variant.
const char* kindName(const FItem& v) {
    switch (v.index()) {
    case 0: return "an integer";
    case 1: return "a real";
    case 2: return "a text";
    default: return "a logical";
    }
}

// Bounds the work a format may do besides transferring items, so that a damaged run-time
// format such as "(32767(32767(32767P)))" fails instead of running for hours.
class StepLimit {
public:
    void tick() {
        if (++steps_ > kMaxSteps) throw FormatError("format error: the format does too much work for its items");
    }

protected:
    // Long lists that go through many records earn back what they spend, so the limit falls on
    // work between items. The count stops at zero, so earlier items cannot build up credit for a
    // later runaway group.
    void credit() { steps_ = steps_ >= 64 ? steps_ - 64 : 0; }  // each item earns some steps

private:
    uint64_t steps_ = 0;
};

// The output side of runFormat. pos_ is moved by X, T, TL and TR without touching rec_; blanks are
// written only when a later field needs them, so a trailing 5X leaves nothing behind. Holds a
// reference to the items, which must outlive it.
class Writer : public StepLimit {
public:
    explicit Writer(const std::vector<FItem>& items) : items_(items) { rec_.reserve(kRecordReserve); }

    bool more() const { return next_ < items_.size(); }

    // To be called only after more() returned true, as it takes the next item without a check.
    void data(const Desc& d) {
        credit();
        const FItem& v = items_[next_++];
        auto wrong = [&](const char* what) {
            throw FormatError(std::string("format error: ") + what + " edit descriptor for " + kindName(v));
        };
        switch (d.kind) {
        case K::I:
            if (v.index() != 0) wrong("I");
            put(fmtI(std::get<int64_t>(v), d.w, d.d, plus_));
            break;
        case K::F: case K::E: case K::D: {
            double x = 0;
            if (v.index() == 1) x = std::get<double>(v);
            else if (v.index() == 0) x = static_cast<double>(std::get<int64_t>(v));
            else wrong(d.kind == K::F ? "F" : d.kind == K::E ? "E" : "D");
            if (d.kind == K::F) put(fmtF(x, d.w, d.d, scale_, plus_));
            else put(fmtE(x, d.w, d.d, d.kind == K::E ? d.e : -1, scale_, d.kind == K::E ? 'E' : 'D', plus_));
            break;
        }
        case K::G:
            switch (v.index()) {
            case 0: put(fmtI(std::get<int64_t>(v), d.w, -1, plus_)); break;
            case 1: put(fmtG(std::get<double>(v), d, scale_, plus_)); break;
            case 2: putText(fmtA(std::get<std::string>(v), d.w)); break;
            default: put(fmtL(std::get<bool>(v), d.w)); break;
            }
            break;
        case K::A:
            if (v.index() != 2) wrong("A");
            putText(fmtA(std::get<std::string>(v), d.w));
            break;
        default:  // K::L
            if (v.index() != 3) wrong("L");
            put(fmtL(std::get<bool>(v), d.w));
            break;
        }
    }

    void control(const Desc& d) {
        switch (d.kind) {
        case K::Lit: putText(d.lit); break;
        case K::X: case K::TR: move(pos_ + static_cast<size_t>(d.w)); break;
        // Moves back without erasing and stops at the first column; what follows overwrites the
        // columns it covers.
        case K::TL: pos_ = pos_ > static_cast<size_t>(d.w) ? pos_ - static_cast<size_t>(d.w) : 0; break;
        case K::T: move(static_cast<size_t>(d.w) - 1); break;
        case K::Slash: newRecord(); break;
        // The scale factor stays in force for the F, E, D and G fields after it, across records
        // and reversion, until another P changes it.
        case K::P: scale_ = d.w; break;
        case K::SP: plus_ = true; break;
        case K::SS: plus_ = false; break;
        default: break;  // BN, BZ: input only
        }
    }

    // Position and width state start afresh, while scale_ and plus_ carry over, since those
    // controls last for the whole transfer. clear() gives rec_ a known state after the move.
    void newRecord() {
        out_.push_back(std::move(rec_));
        rec_.clear();
        rec_.reserve(kRecordReserve);
        pos_ = 0;
        wide_ = false;
    }

    // The current record is always added, even when empty, so (I3/) with one item returns two
    // records. It moves out_ away and can be called only once.
    std::vector<std::string> finish() {
        out_.push_back(std::move(rec_));
        return std::move(out_);
    }

private:
    void move(size_t p) {
        if (p > kMaxRecord) throw FormatError("format error: record longer than the limit");
        pos_ = p;
    }
    // s (ASCII) at the column pos_
    void put(const std::string& s) {
        if (wide_) return putColumns(s, s.size());
        // The end of the field goes through the limit check before anything is written, and the
        // start is then worked back from it.
        move(pos_ + s.size());
        size_t start = pos_ - s.size();
        if (start >= rec_.size()) {  // at or past the end of the record: the usual case
            rec_.append(start - rec_.size(), ' ');
            rec_ += s;
            return;
        }
        // Reached when T or TL moved back into the record. The record is lengthened if the field
        // runs past its end, and the field then replaces what stood there: abcdef with XY at T3
        // becomes abXYef.
        if (rec_.size() < pos_) rec_.resize(pos_, ' ');
        rec_.replace(start, s.size(), s);
    }
    // a text at the column pos_: a character of UTF-8 takes one column
    void putText(const std::string& s) {
        if (!wide_ && ascii(s)) return put(s);
        // From here to the end of the record, byte offsets and columns differ, so every later
        // field, ASCII ones too, must go through putColumns.
        wide_ = true;
        putColumns(s, characterCount(s));
    }
    // s, of `columns` characters, at the column pos_ of a record that holds characters of more
    // than one byte: the columns are counted in characters
    void putColumns(const std::string& s, size_t columns) {
        move(pos_ + columns);
        const size_t start = pos_ - columns;
        const size_t have = characterCount(rec_);
        if (start >= have) {
            rec_.append(start - have, ' ');
            rec_ += s;
            return;
        }
        if (have < pos_) rec_.append(pos_ - have, ' ');
        // Columns are turned into byte offsets, and both are found before the replacement, which
        // may change the length in bytes.
        const size_t from = firstCharacters(rec_, start).size();
        const size_t to = firstCharacters(rec_, pos_).size();
        rec_.replace(from, to - from, s);
    }

    // room for a printed line, so that a record is not reallocated as its fields are appended
    static constexpr size_t kRecordReserve = 136;

    const std::vector<FItem>& items_;
    size_t next_ = 0;
    std::vector<std::string> out_;
    std::string rec_;
    size_t pos_ = 0;  // the column (character) of the record
    int scale_ = 0;
    bool plus_ = false;
    bool wide_ = false;  // the record holds a character of more than one byte
};

// ---------------------------------------------------------------- numbers in

[[noreturn]] void badField(const char* what, const std::string& field) {
    // Bad data raises IoError with the field as it was read; a descriptor that does not suit the
    // item raises FormatError, so callers can tell the two apart.
    throw IoError(std::string("bad ") + what + " in input field \"" + field + "\"");
}

// Blanks are dropped (BN) or read as zeros (BZ).
std::string squeeze(const std::string& field, bool zero) {
    std::string s;
    s.reserve(field.size());
    for (char c : field) {
        if (c == ' ' || c == '\t') {
            if (zero) s += '0';
        } else {
            s += c;
        }
    }
    return s;
}

// An empty field is 0, but a sign alone is an error. With zero set, blanks count as digits: "1"
// followed by two blanks is 100, and otherwise 1.
int64_t parseInt(const std::string& field, bool zero) {
    std::string s = squeeze(field, zero);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    uint64_t v = 0;
    if (i == s.size() && i > 0) badField("integer", field);
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) badField("integer", field);
        unsigned dg = static_cast<unsigned>(s[i] - '0');
        // Tested before the multiplication, so v cannot pass 2^63, the magnitude of the smallest
        // int64_t. The check after the loop refuses that last value when there is no minus sign.
        if (v > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1 - dg) / 10) badField("integer", field);
        v = v * 10 + dg;
    }
    if (!neg && v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) badField("integer", field);
    return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Without a point in the field the last d digits are decimals: 12345 with d 2 is 123.45. A written
// point overrides d. The scale factor divides by its power of ten, but only when the field has no
// exponent.
double parseReal(const std::string& field, int d, int scale, bool zero) {
    std::string s = squeeze(field, zero);
    if (s.empty()) return 0.0;
    size_t i = 0;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
    std::string digits;
    long fracDigits = 0;
    bool point = false, any = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
            any = true;
            if (point) ++fracDigits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) badField("real", field);
    long ex = 0;
    bool hasExp = false;
    if (i < s.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        // The letter may be missing when a sign starts the exponent, so 1.5+3 is 1500.
        if (c == 'E' || c == 'D' || c == 'Q') ++i;
        else if (c != '+' && c != '-') badField("real", field);
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
        if (i == s.size()) badField("real", field);
        for (; i < s.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) badField("real", field);
            // The exponent stops growing once it reaches 100000, which prevents overflow, while
            // the remaining characters are still checked to be digits.
            if (ex < 100000) ex = ex * 10 + (s[i] - '0');
        }
        if (eneg) ex = -ex;
        hasExp = true;
    }
    long p = ex - (point ? fracDigits : d);
    if (!hasExp) p -= scale;
    // All scaling goes into one decimal exponent, so the value is converted in a single step and
    // not rounded at each factor. The text has no point, so the decimal point of the locale does
    // not matter to strtod.
    std::string num = digits + "e" + std::to_string(p);
    double v = std::strtod(num.c_str(), nullptr);
    return neg ? -v : v;
}

// Only the first letter after blanks and an optional point decides, so T, .TRUE. and true are
// alike. A blank field is an error, unlike for numbers, which read it as 0.
bool parseLogical(const std::string& field) {
    size_t i = field.find_first_not_of(" \t");
    if (i != std::string::npos && field[i] == '.') ++i;
    if (i < field.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(field[i])));
        if (c == 'T') return true;
        if (c == 'F') return false;
    }
    badField("logical", field);
}

// The input side of runFormat: kinds says what each item must be, and out_.size() is the index of
// the next one. The source and the kinds are held by reference and must outlive the reader.
class Reader : public StepLimit {
public:
    Reader(const std::function<bool(std::string&)>& next, const std::vector<char>& kinds)
        : next_(next), kinds_(kinds) {
        out_.reserve(kinds.size());
        // The first record is read at once, so a transfer takes a record even when no items are
        // asked for, and throws EndOfInput if there is none.
        fetch();
    }

    bool more() const { return out_.size() < kinds_.size(); }

    void data(const Desc& d) {
        credit();
        skipPending();
        char kind = kinds_[out_.size()];
        K k = d.kind;
        // G takes its meaning from the item kind; a real is read as F, which also accepts a field
        // with an exponent.
        if (k == K::G) k = kind == 'i' ? K::I : kind == 'a' ? K::A : kind == 'l' ? K::L : K::F;
        auto wrong = [&] {
            throw FormatError(std::string("format error: edit descriptor does not suit item kind '") + kind + "'");
        };
        switch (k) {
        case K::I: {
            if (kind != 'i') wrong();
            int64_t v = parseInt(field(d.w), blankZero_);
            out_.emplace_back(v);
            break;
        }
        case K::F: case K::E: case K::D:
            if (kind != 'd') wrong();
            out_.emplace_back(parseReal(field(d.w), d.d < 0 ? 0 : d.d, scale_, blankZero_));
            break;
        case K::A:
            if (kind != 'a') wrong();
            if (d.w < 0) {
                // A without a width takes the rest of the record, which is an empty text when the
                // position is already past the end.
                out_.emplace_back(pos_ < rec_.size() ? rec_.substr(pos_) : std::string());
                pos_ = std::max(pos_, rec_.size());
            } else {
                out_.emplace_back(field(d.w));
            }
            break;
        default:  // K::L
            if (kind != 'l') wrong();
            out_.emplace_back(parseLogical(field(d.w)));
            break;
        }
    }

    void control(const Desc& d) {
        switch (d.kind) {
        case K::Lit: throw FormatError("format error: quoted or H text in an input format");
        case K::X: case K::TR: pos_ += static_cast<size_t>(d.w); break;
        case K::TL: pos_ = pos_ > static_cast<size_t>(d.w) ? pos_ - static_cast<size_t>(d.w) : 0; break;
        case K::T: pos_ = static_cast<size_t>(d.w) - 1; break;
        case K::Slash: newRecord(); break;
        case K::P: scale_ = d.w; break;
        case K::BN: blankZero_ = false; break;
        case K::BZ: blankZero_ = true; break;
        default: break;
        }
    }

    // Only counted here. The record is fetched when an item needs it, so a format that ends in "/"
    // does not fail at the end of the input.
    void newRecord() { ++pending_; }

    std::vector<FItem> finish() {
        // records skipped by a final "/" are passed over when they exist
        while (pending_ > 0) {
            --pending_;
            if (!next_(rec_)) break;
        }
        return std::move(out_);
    }

private:
    void fetch() {
        if (!next_(rec_)) throw EndOfInput("end of input in a formatted read");
        pos_ = 0;
    }
    void skipPending() {
        while (pending_ > 0) {
            --pending_;
            fetch();
        }
    }
    // Takes w characters from the current position; w must not be negative, so A without a width
    // is handled before the call. The position advances by w even past the end of the record,
    // where fields are all blank.
    std::string field(int w) {
        size_t uw = static_cast<size_t>(w);
        std::string f = pos_ < rec_.size() ? rec_.substr(pos_, uw) : std::string();
        f.resize(uw, ' ');  // short records are padded with blanks
        pos_ += uw;
        return f;
    }

    const std::function<bool(std::string&)>& next_;
    const std::vector<char>& kinds_;
    std::vector<FItem> out_;
    std::string rec_;
    size_t pos_ = 0;
    int pending_ = 0;
    int scale_ = 0;
    bool blankZero_ = false;
};

}  // namespace

// Parser throws on a bad format, so a FortranFormat returned from here holds a complete tree. The
// state of a run lives in Writer or Reader, so one compiled format can serve many calls.
FortranFormat FortranFormat::compile(std::string_view text) {
    auto node = std::make_shared<FormatNode>();
    Parser(text, *node).run();
    FortranFormat f;
    f.text_ = std::string(text);
    f.root_ = std::move(node);
    return f;
}

std::vector<std::string> FortranFormat::write(const std::vector<FItem>& items) const {
    if (!root_) throw FormatError("format error: no format compiled");
    Writer w(items);
    runFormat(*root_, w);
    return w.finish();
}

std::vector<FItem> FortranFormat::read(const std::function<bool(std::string&)>& next,
                                       const std::vector<char>& kinds) const {
    if (!root_) throw FormatError("format error: no format compiled");
    // The kinds are checked before the Reader exists, because its constructor already takes a
    // record: an unknown kind fails with the input untouched.
    for (char k : kinds)
        if (k != 'i' && k != 'd' && k != 'a' && k != 'l')
            throw FormatError(std::string("format error: unknown item kind '") + k + "'");
    Reader r(next, kinds);
    runFormat(*root_, r);
    return r.finish();
}

std::vector<std::string> fwrite(std::string_view format, const std::vector<FItem>& items) {
    // a run writes few formats many times: each is compiled once
    thread_local std::map<std::string, FortranFormat, std::less<>> compiled;
    // The transparent comparison looks up the string_view directly, so a known format costs no
    // copy of its text.
    auto known = compiled.find(format);
    if (known == compiled.end()) {
        // Compiled before the map is touched, so a bad format throws and leaves the stored ones as
        // they were.
        FortranFormat f = FortranFormat::compile(format);
        // Bounds the memory when formats are built at run time. Clearing invalidates known, which
        // the next line sets again.
        if (compiled.size() >= 1024) compiled.clear();
        known = compiled.emplace(std::string(format), std::move(f)).first;
    }
    return known->second.write(items);
}

void appendI(std::string& record, int64_t v, int w) { appendIField(record, v, w, -1, false); }

void appendF(std::string& record, double x, int w, int d) { record += fmtF(x, w, d, 0, false); }

// d must be at least 1: the scale factor is 0 here, and appendEField throws when that leaves no
// significant digit.
void appendE(std::string& record, double x, int w, int d) { appendEField(record, x, w, d, -1, 0, 'E', false); }

namespace {

// s fills w columns, shows no overflow and has at least lead blanks in front
bool fitsApart(const std::string& s, int w, int lead) {
    // The exact size also rejects width 0, where the number is written at its natural length. A
    // field of blanks passes, since the search then returns npos.
    return s.size() == static_cast<size_t>(std::max(w, 0)) && s.find('*') == std::string::npos &&
           s.find_first_not_of(' ') >= static_cast<size_t>(std::max(lead, 0));
}

}  // namespace

// Gives up decimals one at a time until the number fits with its blanks in front: 1234.567 with w
// 8, d 3 and lead 1 fills all eight columns at three decimals and becomes " 1234.57" at two. If
// even none is too wide, the exponent form is tried.
std::string fieldApart(double x, int w, int d, int lead) {
    std::string s;
    for (int k = std::max(d, 0); k >= 0; --k) {
        s.clear();
        appendF(s, x, w, k);
        if (fitsApart(s, w, lead)) return s;
    }
    return exponentApart(x, w, lead);
}

// Uses scale factor 1 and drops decimals until the field fits. With w 10 and lead 1 it starts at
// 3: 1234 is " 1.234E+03", while -1234 needs a column for its sign and becomes " -1.23E+03". A
// value that fits in no form, or is not finite, leaves w blanks and no asterisks.
std::string exponentApart(double x, int w, int lead, char letter) {
    std::string s;
    // "d." and an exponent of four characters take six columns
    for (int k = std::max(w - std::max(lead, 0) - 6, 0); k >= 0 && std::isfinite(x); --k) {
        s.clear();
        appendEField(s, x, w, k, -1, 1, letter, false);
        if (fitsApart(s, w, lead)) return s;
    }
    return std::string(static_cast<size_t>(std::max(w, 0)), ' ');
}

// A count is never cut or replaced: the field grows past w when the digits and the lead need it,
// so 12345 with w 5 and lead 1 takes six columns. Callers must not rely on the width being exactly
// w.
std::string countApart(int64_t n, int w, int lead) {
    const std::string digits = std::to_string(n);
    const size_t width = std::max<size_t>(static_cast<size_t>(std::max(w, 0)), digits.size() + static_cast<size_t>(std::max(lead, 0)));
    return std::string(width - digits.size(), ' ') + digits;
}

}  // namespace engines
