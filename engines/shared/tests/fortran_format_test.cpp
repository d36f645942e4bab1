// FORMAT writer and reader against gfortran (testdata/fortran_format: cases.txt, generate.py,
// expected.txt), plus malformed formats and misuse.
#include "shared/fortran_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "shared/io_error.h"

namespace engines {
namespace {

const std::string kDir = std::string(SUITE_TEST_DIR) + "/tests/testdata/fortran_format/";

std::string unescape(std::string s) {
    for (size_t p; (p = s.find("\\t")) != std::string::npos;) s.replace(p, 2, "\t");
    return s;
}

// One word of a case line: a braced text, a typed item ("a:{...}", "d:1.5") or a plain word.
struct Tok {
    std::string word;   // plain word, or the item kind for an item
    std::string text;   // braced text or item value
    bool braced = false;
    bool item = false;
};

std::vector<Tok> tokens(const std::string& line) {
    std::vector<Tok> out;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        Tok t;
        if (line[i] == '{') {
            size_t j = line.find('}', i);
            t.text = unescape(line.substr(i + 1, j - i - 1));
            t.braced = true;
            i = j + 1;
        } else {
            size_t j = i;
            while (j < line.size() && line[j] != ' ') {
                if (line[j] == '{') j = line.find('}', j);
                ++j;
            }
            std::string w = line.substr(i, j - i);
            auto colon = w.find(':');
            if (colon != std::string::npos && colon == 1) {
                t.item = true;
                t.word = w.substr(0, 1);
                t.text = w.substr(2);
                if (!t.text.empty() && t.text[0] == '{') t.text = unescape(t.text.substr(1, t.text.size() - 2));
            } else {
                t.word = w;
            }
            i = j;
        }
        out.push_back(t);
    }
    return out;
}

std::vector<std::string> splitKinds(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string k; std::getline(ss, k, ',');) out.push_back(k);
    return out;
}

struct Case {
    std::string line;
    std::vector<Tok> tok;
    std::vector<std::string> expected;
};

std::vector<Case> loadCases() {
    std::vector<Case> cases;
    std::ifstream in(kDir + "cases.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        cases.push_back({line, tokens(line), {}});
    }
    std::ifstream ex(kDir + "expected.txt");
    Case* cur = nullptr;
    for (std::string line; std::getline(ex, line);) {
        if (line.rfind("@ ", 0) == 0) {
            cur = &cases.at(std::stoul(line.substr(2)) - 1);
        } else if (cur) {
            cur->expected.push_back(line);
        }
    }
    return cases;
}

double toDouble(const std::string& s) {
    if (s == "inf") return HUGE_VAL;
    if (s == "-inf") return -HUGE_VAL;
    if (s == "nan") return std::nan("");
    return std::strtod(s.c_str(), nullptr);
}

// Items after a read, printed as the reference program prints them.
std::vector<std::string> describe(const std::vector<FItem>& v) {
    std::vector<std::string> out;
    for (const auto& x : v) {
        switch (x.index()) {
        case 0: out.push_back("i " + std::to_string(std::get<int64_t>(x))); break;
        case 1: {
            char b[64];
            std::snprintf(b, sizeof b, "d %.17e", std::get<double>(x));
            out.push_back(b);
            break;
        }
        case 2: out.push_back("a [" + std::get<std::string>(x) + "]"); break;
        default: out.push_back(std::string("l ") + (std::get<bool>(x) ? "T" : "F")); break;
        }
    }
    return out;
}

// Reference lines in the same canonical form ("d" values re-printed from the parsed double).
std::vector<std::string> canonical(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.rfind("d ", 0) == 0) {
            char b[64];
            std::snprintf(b, sizeof b, "d %.17e", std::strtod(l.c_str() + 2, nullptr));
            out.push_back(b);
        } else {
            out.push_back(l);
        }
    }
    return out;
}

std::function<bool(std::string&)> recordsOf(const std::vector<Tok>& t, size_t from) {
    auto recs = std::make_shared<std::vector<std::string>>();
    for (size_t i = from; i < t.size(); ++i) recs->push_back(t[i].text);
    auto next = std::make_shared<size_t>(0);
    return [recs, next](std::string& line) {
        if (*next >= recs->size()) return false;
        line = (*recs)[(*next)++];
        return true;
    };
}

TEST(FortranFormatReference, MatchesGfortran) {
    auto cases = loadCases();
    ASSERT_GT(cases.size(), 200u);
    int direct = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto& t = c.tok;
        ASSERT_FALSE(c.expected.empty());
        const std::string& kind = t[0].word;
        if (kind == "W") {
            std::vector<FItem> items;
            for (size_t i = 2; i < t.size(); ++i) {
                const std::string& k = t[i].word;
                if (k == "i") items.emplace_back(static_cast<int64_t>(std::stoll(t[i].text)));
                else if (k == "d") items.emplace_back(toDouble(t[i].text));
                else if (k == "a") items.emplace_back(t[i].text);
                else items.emplace_back(t[i].text == "T");
            }
            std::vector<std::string> got;
            for (const auto& r : fwrite(t[1].text, items)) got.push_back("|" + r + "|");
            EXPECT_EQ(got, c.expected);
            // a lone Iw or Ew.d field appended to a record directly gives the same characters
            std::smatch m;
            static const std::regex lone(R"(\((I|E)(\d+)(?:\.(\d+))?\))");
            if (items.size() == 1 && c.expected.size() == 1 && std::regex_match(t[1].text, m, lone) &&
                (m[1] == "I" ? items[0].index() == 0 && !m[3].matched : items[0].index() == 1 && m[3].matched)) {
                std::string record = "|";
                const int w = std::stoi(m[2]);
                if (m[1] == "I") appendI(record, std::get<int64_t>(items[0]), w);
                else appendE(record, std::get<double>(items[0]), w, std::stoi(m[3]));
                EXPECT_EQ(record + "|", c.expected[0]);
                ++direct;
            }
        } else if (kind == "R") {
            std::vector<char> kinds;
            for (const auto& k : splitKinds(t[2].word)) kinds.push_back(k[0]);
            auto f = FortranFormat::compile(t[1].text);
            if (c.expected[0] == "EOF") {
                EXPECT_THROW(f.read(recordsOf(t, 3), kinds), EndOfInput);
            } else if (c.expected[0] == "ERR") {
                try {
                    f.read(recordsOf(t, 3), kinds);
                    ADD_FAILURE() << "no error";
                } catch (const EndOfInput&) {
                    ADD_FAILURE() << "end of input instead of a data error";
                } catch (const IoError&) {
                } catch (const FormatError&) {
                }
            } else {
                EXPECT_EQ(describe(f.read(recordsOf(t, 3), kinds)), canonical(c.expected));
            }
        } else {
            ASSERT_EQ(kind, "L");  // list-directed reads are checked in list_input_test.cpp
        }
    }
    EXPECT_GT(direct, 20);
}

// The integer digit paths against the snprintf ones: where the fast form answers it must give
// the same digits; on exact ties it must step aside (printf rounds them to even).
TEST(FortranFormat, FastDigitsAgreeWithPrintedDigits) {
    std::vector<double> values = {0.0, -0.0, 1.0, 0.5, 1.5, 2.5, 0.125, 0.375, 9.9995, 9.99949999,
                                  0.99995, 99.995, 1e-5, 0.05, 0.15, 0.25, 0.35, 1.0 / 3.0, 2.0 / 3.0,
                                  123456.789, 999999.5, 9999999.99, 1e15, 4503599627370495.5,
                                  9007199254740993.0, 1e22, 1e23, 1e-300, 5e-324, 2.2250738585072014e-308,
                                  1.7976931348623157e308, 0.1, 0.2, 0.3, 0.7, 1.005, 2.675, 1.45, 8.5, 0.0005,
                                  4.35, 1234.5, 0.000123456789, 99999.9999, 1e-7, 6.02214076e23};
    // a deterministic spread of magnitudes and mantissas
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 3000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const double m = static_cast<double>(x >> 11) * 0x1p-53;
        values.push_back(std::ldexp(m, static_cast<int>(x % 80) - 40));
        values.push_back(std::round(m * 1e6) / 1e4);  // short decimals: many near ties
    }
    size_t fastFixed = 0, fastSci = 0;
    for (double v : values) {
        const double a = std::fabs(v);
        for (int p = 0; p <= 24; ++p) {
            std::string fast;
            if (format_digits::fixedFast(a, p, fast)) {
                ++fastFixed;
                ASSERT_EQ(fast, format_digits::fixedPrinted(a, p)) << v << " to " << p << " decimals";
            }
        }
        if (a == 0) continue;
        for (int sig = 1; sig <= 17; ++sig) {
            std::string fast, printed;
            int fe = 0, pe = 0;
            if (format_digits::scientificFast(a, sig, fast, fe)) {
                ++fastSci;
                format_digits::scientificPrinted(a, sig, printed, pe);
                ASSERT_EQ(fast, printed) << v << " to " << sig << " digits";
                ASSERT_EQ(fe, pe) << v << " to " << sig << " digits";
            }
        }
    }
    // the fast forms do carry most of the work
    EXPECT_GT(fastFixed, values.size() * 10);
    EXPECT_GT(fastSci, values.size() * 10);
    // exact ties are left to printf
    std::string d;
    int e = 0;
    EXPECT_FALSE(format_digits::fixedFast(0.125, 2, d));
    EXPECT_FALSE(format_digits::fixedFast(2.5, 0, d));
    EXPECT_FALSE(format_digits::scientificFast(0.125, 2, d, e));
}

TEST(FortranFormat, CompiledFormatIsReusable) {
    auto f = FortranFormat::compile("(1H ,A8,10F11.2)");
    for (int k = 0; k < 3; ++k) {
        auto r = f.write({std::string("X"), static_cast<double>(k)});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], "        X" + std::string(k == 0 ? "       0.00" : k == 1 ? "       1.00" : "       2.00"));
    }
    EXPECT_EQ(f.text(), "(1H ,A8,10F11.2)");
}

TEST(FortranFormat, RunTimeFormatBuiltFromParts) {
    // a record format assembled at run time: count in I2, blanks inside the format
    std::string fmt = "(4x,2a," + fwrite("(I2)", {int64_t{3}})[0] + "f8.1,a,f8.1)";
    EXPECT_EQ(fwrite(fmt, {std::string("ab"), std::string("cd"), 1.0, 2.0, 3.0, std::string("  |"), 6.0})[0],
              "    abcd     1.0     2.0     3.0  |     6.0");
}

TEST(FortranFormat, LargeWritesWithReversionAreNotLimited) {
    std::vector<FItem> items;
    for (int i = 0; i < 6000; ++i) items.emplace_back(static_cast<double>(i));
    auto r = fwrite("(6D20.12)", items);
    ASSERT_EQ(r.size(), 1000u);
    EXPECT_EQ(r.back(), std::string("  0.599400000000D+04") + "  0.599500000000D+04" + "  0.599600000000D+04" +
                            "  0.599700000000D+04" + "  0.599800000000D+04" + "  0.599900000000D+04");
}

TEST(FortranFormat, IntegerItemsAreAcceptedByRealDescriptors) {
    EXPECT_EQ(fwrite("(F6.2,E10.3)", {int64_t{2}, int64_t{-3}})[0], "  2.00-0.300E+01");
}

TEST(FortranFormat, MalformedFormatsAreRefused) {
    const char* bad[] = {
        "",            "I5",         "(I5",        "(I5,(F8.2)",  "(F8)",     "(E10)",
        "(I)",         "(0I5)",      "(A0)",       "(L0)",        "(Q5)",     "('abc)",
        "(3Habc",      "(P,F8.2)",   "(-2F8.2)",   "(T,I2)",      "(T0,I2)",  "(BX)",
        "(5'ab')",     "(E12.4E0)",  "(I99999)",   "(F8.)",       "(3:)",     "(A5.2)",
    };
    for (const char* f : bad) {
        SCOPED_TRACE(f);
        EXPECT_THROW(FortranFormat::compile(f), FormatError);
    }
}

TEST(FortranFormat, TrailingTextAfterTheClosingParenthesisIsIgnored) {
    EXPECT_EQ(fwrite("(I3) comment", {int64_t{5}})[0], "  5");
}

TEST(FortranFormat, MisuseIsAFormatError) {
    struct C {
        const char* fmt;
        std::vector<FItem> items;
    } cases[] = {
        {"(I5)", {1.5}},
        {"(A5)", {int64_t{1}}},
        {"(L2)", {std::string("T")}},
        {"(F8.2)", {std::string("x")}},
        {"(E10.0)", {1.0}},            // scale factor 0 needs d > 0
        {"(3PE10.1)", {1.0}},          // k must stay below d + 2
        {"(G10)", {1.0}},              // G for a real needs d
        {"('no data')", {int64_t{1}}}, // items but no data descriptor
        {"(I3,2('x'))", {int64_t{1}, int64_t{2}}},  // reversion to a group without data
        {"(30000X,30000X,30000X,30000X,30000X,30000X,30000X,30000X,30000X,30000X,"
         "30000X,30000X,30000X,30000X,30000X,30000X,30000X,30000X,30000X,30000X,"
         "30000X,30000X,30000X,30000X,30000X,30000X,30000X,30000X,30000X,30000X,"
         "30000X,30000X,30000X,30000X,30000X,30000X,A)", {std::string("x")}},  // record limit
        {"(32767(32767(32767P)))", {}},  // endless work for no item
        {"(32767(32767/))", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fmt);
        EXPECT_THROW(fwrite(c.fmt, c.items), FormatError);
    }
}

TEST(FortranFormatRead, AWithoutWidthTakesTheRestOfTheRecord) {
    auto f = FortranFormat::compile("(I2,A)");
    std::vector<std::string> recs{"12 rest of line  "};
    size_t n = 0;
    auto v = f.read([&](std::string& s) { return n < recs.size() ? (s = recs[n++], true) : false; }, {'i', 'a'});
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(std::get<std::string>(v[1]), " rest of line  ");
}

TEST(FortranFormatRead, EachReadTakesItsOwnRecordsAndAFinalSlashSkipsOne) {
    std::vector<std::string> recs{"  1", "  2", "  3", "  4", "  5"};
    size_t n = 0;
    std::function<bool(std::string&)> next = [&](std::string& s) {
        return n < recs.size() ? (s = recs[n++], true) : false;
    };
    auto f = FortranFormat::compile("(I3,/)");
    EXPECT_EQ(std::get<int64_t>(f.read(next, {'i'})[0]), 1);  // "  2" is skipped
    EXPECT_EQ(std::get<int64_t>(f.read(next, {'i'})[0]), 3);
    EXPECT_EQ(std::get<int64_t>(f.read(next, {'i'})[0]), 5);  // nothing left to skip: no error
    EXPECT_THROW(f.read(next, {'i'}), EndOfInput);
}

TEST(FortranFormatRead, LiteralsAndUnknownKindsAreRefused) {
    auto next = [](std::string& s) { s = "abc"; return true; };
    EXPECT_THROW(FortranFormat::compile("('x',I2)").read(next, {'i'}), FormatError);
    EXPECT_THROW(FortranFormat::compile("(I2)").read(next, {'x'}), FormatError);
}

TEST(FortranFormatRead, IntegerOverflowIsAnError) {
    auto next = [](std::string& s) { s = "99999999999999999999"; return true; };
    EXPECT_THROW(FortranFormat::compile("(I20)").read(next, {'i'}), IoError);
}

// A number that would fill its field keeps a blank before it: fewer decimals, then exponent form.
// A count in an I field stays whole and apart from its label: right-justified while its digits
// leave a blank, else one blank and every digit (never asterisks).
TEST(FortranFormat, CountsStayWholeAndApart) {
  EXPECT_EQ(countApart(68, 6), "    68");
  EXPECT_EQ(countApart(99999, 6), " 99999");
  EXPECT_EQ(countApart(999999, 6), " 999999");
  EXPECT_EQ(countApart(1000000, 6), " 1000000");
  EXPECT_EQ(countApart(2000, 4), " 2000");
  EXPECT_EQ(countApart(-12, 3), " -12");
  EXPECT_EQ(countApart(0, 3), "  0");
}

TEST(FortranFormat, FieldApartKeepsABlankInFront) {
  EXPECT_EQ(fieldApart(984.24652, 11, 5, 1), "  984.24652");
  EXPECT_EQ(fieldApart(-6857.23599, 11, 5, 1), " -6857.2360");
  EXPECT_EQ(fieldApart(813612524.0, 11, 5, 1), " 813612524.");
  EXPECT_EQ(fieldApart(-8136125240.0, 11, 5, 1), " -8.136E+09");
  EXPECT_EQ(fieldApart(8136125240.0, 11, 5, 1), " 8.1361E+09");
  EXPECT_EQ(fieldApart(1.0, 3, 2, 1), " 1.");
  EXPECT_EQ(fieldApart(-1.0e300, 4, 2, 1), "    ");
}

// The exponent form keeps one digit before the point and shows as many digits as the field holds.
TEST(FortranFormat, ExponentApartShowsTheMostDigits) {
  EXPECT_EQ(exponentApart(6.10193e10, 10, 1), " 6.102E+10");
  EXPECT_EQ(exponentApart(6.10193e10, 10, 2), "  6.10E+10");
  EXPECT_EQ(exponentApart(-6.10193e10, 10, 1), " -6.10E+10");
  EXPECT_EQ(exponentApart(4.61573607, 11, 1, 'D'), " 4.6157D+00");
  EXPECT_EQ(exponentApart(1.5e-300, 10, 1), " 1.500-300");
  EXPECT_EQ(exponentApart(-1.0e300, 6, 1), "      ");
}

}  // namespace
}  // namespace engines
