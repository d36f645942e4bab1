// List-directed reader against gfortran (the "L" rows of testdata/fortran_format/cases.txt),
// plus the count it returns, texts and repeat edge cases.
#include "shared/list_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "shared/io_error.h"

namespace engines {
namespace {

// Both fixture files, cases.txt and expected.txt, are read from this directory. The trailing slash
// matters, because the file names are appended directly.
const std::string kDir = std::string(SUITE_TEST_DIR) + "/tests/testdata/fortran_format/";

// Record source for a ListReader: each call hands over the next string and returns true, and once
// they run out it returns false and leaves s alone. The text and the position sit behind shared
// pointers because std::function copies its target; with plain captures a copy would keep a
// position of its own.
std::function<bool(std::string&)> lines(std::vector<std::string> v) {
    auto data = std::make_shared<std::vector<std::string>>(std::move(v));
    auto at = std::make_shared<size_t>(0);
    return [data, at](std::string& s) {
        if (*at >= data->size()) return false;
        s = (*data)[(*at)++];
        return true;
    };
}

// "L kind n {rec} {rec}..." -> kind, n, records ("\t" in braces is a TAB)
bool parseRow(const std::string& row, char& kind, size_t& n, std::vector<std::string>& recs) {
    // "L d 3 {1 2 3}" gives kind 'd' from index 2, n = 3 from index 4 (stoul stops at the blank)
    // and one record "1 2 3". A row of another kind returns false before the outputs are touched.
    if (row.rfind("L ", 0) != 0) return false;
    kind = row[2];
    n = std::stoul(row.substr(4));
    recs.clear();
    // The search resumes behind the closing brace, so a '{' inside a record stays part of its
    // text, while a record cannot contain '}'.
    for (size_t b = row.find('{'); b != std::string::npos; b = row.find('{', b + 1)) {
        size_t e = row.find('}', b);
        std::string r = row.substr(b + 1, e - b - 1);
        for (size_t p; (p = r.find("\\t")) != std::string::npos;) r.replace(p, 2, "\t");
        recs.push_back(r);
        b = e;
    }
    return true;
}

// Rows and results are paired by number: the block under "@ 5" in expected.txt belongs to the
// fifth row of cases.txt that is neither empty nor a '#' line. Adding or removing a row of
// whatever kind shifts all later pairs.
TEST(ListReaderReference, MatchesGfortran) {
    std::ifstream cin(kDir + "cases.txt");
    std::vector<std::string> rows;
    for (std::string l; std::getline(cin, l);)
        if (!l.empty() && l[0] != '#') rows.push_back(l);
    std::vector<std::vector<std::string>> expected(rows.size());
    std::ifstream ein(kDir + "expected.txt");
    // With cur at -1, text ahead of the first "@ " line is dropped; "@ 1" then selects index 0.
    long cur = -1;
    for (std::string l; std::getline(ein, l);) {
        if (l.rfind("@ ", 0) == 0) cur = std::stol(l.substr(2)) - 1;
        else if (cur >= 0) expected[static_cast<size_t>(cur)].push_back(l);
    }
    int checked = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        char kind;
        size_t n;
        std::vector<std::string> recs;
        // A row that is not an "L" row is skipped here and not while loading, so it still uses up
        // its number.
        if (!parseRow(rows[k], kind, n, recs)) continue;
        SCOPED_TRACE(rows[k]);
        ++checked;
        const auto& ex = expected[k];
        ASSERT_FALSE(ex.empty());
        ListReader r(lines(recs));
        // A variable the reader leaves unset, as for a null value, keeps -7, so the expected file
        // has to show -7 at that place.
        std::vector<double> d(n, -7.0);
        std::vector<int64_t> iv(n, -7);
        auto run = [&] { return kind == 'd' ? r.readReals(d.data(), n) : r.readInts(iv.data(), n); };
        if (ex[0] == "EOF") {
            EXPECT_THROW(run(), EndOfInput);
            continue;
        }
        if (ex[0] == "ERR") {
            // EndOfInput is caught first, so running out of records cannot pass for the data error
            // this row expects.
            try {
                run();
                ADD_FAILURE() << "no error";
            } catch (const EndOfInput&) {
                ADD_FAILURE() << "end of input instead of a data error";
            } catch (const IoError&) {
            }
            continue;
        }
        run();
        ASSERT_EQ(ex.size(), n);
        for (size_t i = 0; i < n; ++i) {
            if (kind == 'd') {
                // The value text starts at the third character of an expected line.
                double want = std::strtod(ex[i].c_str() + 2, nullptr);
                EXPECT_EQ(d[i], want) << "value " << i + 1;
                // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign needs its own check.
                EXPECT_EQ(std::signbit(d[i]), std::signbit(want)) << "sign of value " << i + 1;
            } else {
                EXPECT_EQ(iv[i], std::stoll(ex[i].substr(2))) << "value " << i + 1;
            }
        }
    }
    // Without this a missing or emptied cases.txt would pass, with no row compared.
    EXPECT_GT(checked, 25);
}

// Null values count as read: "1,,/" gives 2, the 1 and the null after it, and "3*" gives 3 nulls.
// Items the slash cuts off do not count, so "1 2 /" gives 2 of the 4 asked for.
TEST(ListReader, CountStopsAtTheSlash) {
    struct C {
        std::vector<std::string> in;
        size_t n, count;
    } cases[] = {
        {{"1 2 3"}, 3, 3}, {{"1 2 /"}, 4, 2}, {{"/"}, 2, 0}, {{"1,,/"}, 3, 2}, {{"2*5 /"}, 4, 2}, {{"3*"}, 3, 3},
    };
    for (const auto& c : cases) {
        double v[4] = {-1, -1, -1, -1};
        ListReader r(lines(c.in));
        EXPECT_EQ(r.readReals(v, c.n), c.count) << c.in[0];
    }
}

TEST(ListReader, EachReadStartsAtTheNextLine) {
    ListReader r(lines({"1 2 3", "4 5", "6"}));
    double a[2], b[1], c[1];
    EXPECT_EQ(r.readReals(a, 2), 2u);  // "3" is dropped with the rest of its line
    EXPECT_EQ(r.readReals(b, 1), 1u);
    EXPECT_EQ(b[0], 4.0);
    EXPECT_EQ(r.readReals(c, 1), 1u);
    EXPECT_EQ(c[0], 6.0);
    // The three reads above used one record each, so the source is exhausted.
    EXPECT_THROW(r.readReals(c, 1), EndOfInput);
}

// What the rest of the line holds after a read: the values the next read passes over.
TEST(ListReader, ValuesLeftInTheLine) {
    // A partly used repeat leaves its remainder: "1 4*2" read for 3 takes the 1 and two of the 2s,
    // leaving 2. "1 2 3 3*7" read for 2 leaves 3 7 7 7, so 4. A quoted text is one value, and
    // nothing behind a slash counts.
    struct C {
        std::vector<std::string> in;
        size_t n, left;
    } cases[] = {
        {{"1 2 3"}, 3, 0},        {{"1 2 3  "}, 2, 1},          {{"1 2", "3 4 5"}, 3, 2},
        {{"1 2 3 3*7"}, 2, 4},    {{"1 4*2"}, 3, 2},            {{"1 2 / 3 4"}, 4, 0},
        {{"1 2, 3 'a b' 4"}, 2, 3}, {{"1 2", "3", ""}, 3, 0},    {{"1,2,3,4"}, 3, 1},
    };
    for (const auto& c : cases) {
        double v[4] = {};
        ListReader r(lines(c.in));
        r.readReals(v, c.n);
        EXPECT_EQ(r.valuesLeftInLine(), c.left) << c.in.back();
    }
    EXPECT_EQ(ListReader(lines({"1"})).valuesLeftInLine(), 0u);  // before any read
    // listValues counts a bare line by the same rules: "1,2 3*4 / 5" holds 1 2 4 4 4, so 5. A line
    // whose first item is no number gives 0 and does not throw.
    for (const auto& [line, count] : std::vector<std::pair<std::string, size_t>>{
             {"1 2 3", 3}, {"", 0}, {"  ", 0}, {"1,2 3*4 / 5", 5}, {"/ 1", 0}, {"x 1", 0}})
        EXPECT_EQ(listValues(line), count) << line;
}

TEST(ListReader, RepeatCountsAreChecked) {
    double v[3];
    EXPECT_THROW(ListReader(lines({"0*5 1 2"})).readReals(v, 3), IoError);
    EXPECT_THROW(ListReader(lines({"99999999999999999999*5"})).readReals(v, 3), IoError);
    EXPECT_THROW(ListReader(lines({"'a' 1 2"})).readReals(v, 3), IoError);  // a text is no number
    int64_t iv[2];
    // 9223372036854775808 is 2^63, one more than int64_t holds, yet its negative is INT64_MIN and
    // must be accepted. The range check therefore depends on the sign.
    EXPECT_THROW(ListReader(lines({"9223372036854775808 1"})).readInts(iv, 2), IoError);
    EXPECT_EQ(ListReader(lines({"-9223372036854775808 1"})).readInts(iv, 2), 2u);
    EXPECT_EQ(iv[0], INT64_MIN);
}

// Within quotes a doubled apostrophe is one, and blanks, commas and slashes are text; an unquoted
// text ends at the comma. The second 'ab' of the repeat is dropped with its record. A quoted text
// running over a record end is joined without a blank.
TEST(ListReader, Texts) {
    ListReader r(lines({"'it''s, a / text' next", "word,more", "2*'ab'", ",", "'spans", "lines'"}));
    std::string s;
    ASSERT_TRUE(r.readText(s));
    EXPECT_EQ(s, "it's, a / text");
    ASSERT_TRUE(r.readText(s));
    EXPECT_EQ(s, "word");
    ASSERT_TRUE(r.readText(s));
    EXPECT_EQ(s, "ab");
    s = "old";
    EXPECT_FALSE(r.readText(s));  // null keeps the old value
    EXPECT_EQ(s, "old");
    ASSERT_TRUE(r.readText(s));
    EXPECT_EQ(s, "spanslines");
    EXPECT_THROW(ListReader(lines({"'open"})).readText(s), EndOfInput);
}

// The plain numbers (the one form of raw data) give the bits of the general conversion, and every
// other form is left to it.
TEST(ListReader, PlainNumbersAsTheGeneralConversion) {
    // The list holds cases where rounding or range decides: 9007199254740993 is 2^53 + 1, which no
    // double represents, 4.9e-324 is the smallest subnormal, and 1e99999 lies far outside the
    // range.
    const char* plain[] = {"0", "-0", "+0.0", "1", "-1", "3.", ".5", "-.5", "0.1", "123456.789012",
                           "-0.000001", "1e5", "1E-5", "-2.5e+300", "1.7976931348623157e308",
                           "2.2250738585072014e-308", "4.9e-324", "9007199254740993", "0.30000000000000004",
                           "00012.5000", "1234567890123456789012345678901234567890", "-1.5E0012",
                           "+7", "999999999999999", "-123456789012345", "000000000000000000001",
                           "1D3", "-2.5d-3", "1e99999", "1e-99999", "33.84e6996307373", "1e-99999999999",
                           "-1e00000000000000000000005"};
    for (const char* t : plain) {
        double fast = 0.0, general = 0.0;
        ASSERT_TRUE(parsePlainReal(t, fast)) << t;
        ASSERT_TRUE(parseListReal(t, general)) << t;
        // Comparing the bytes also tells -0 from 0, which == would not.
        EXPECT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << t << ": " << fast << " " << general;
    }
    // other forms and non-numbers go to the general conversion
    const char* other[] = {"1.5+3", "2.0-1", "1q2", "INF", "-nan", "1e", "1e+", "1d", ".e5", ".", "-", "", "1.2.3",
                           "12a", "0x10", "1e5.0", "++1", "+-5", "-+5", "+-.5", "5-", " 5", "5 ", "1e+-5"};
    for (const char* t : other) {
        // A refusal must leave the output alone, which the 7.0 shows.
        double v = 7.0;
        EXPECT_FALSE(parsePlainReal(t, v)) << t;
        EXPECT_EQ(v, 7.0) << t;
    }
    // and the reader returns the same values and refusals through either path
    double got[4];
    ListReader r(lines({"1.25 -3e2 1D3 .5"}));
    ASSERT_EQ(r.readReals(got, 4), 4u);
    EXPECT_EQ(got[0], 1.25);
    EXPECT_EQ(got[1], -300.0);
    EXPECT_EQ(got[2], 1000.0);
    EXPECT_EQ(got[3], 0.5);
    EXPECT_THROW(ListReader(lines({"1.5x"})).readReals(got, 1), IoError);
}

}  // namespace
}  // namespace engines
