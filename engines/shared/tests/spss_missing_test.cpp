// Missing values of SPSS system files: the system-missing value and each variable's declared
// missing values and ranges (testdata/missing_forms, written by haven; make_missing_forms.R),
// against the data as R reads them (plain.dat, -999 where R reads NA).
#include "shared/spss.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "shared/io_error.h"

namespace {

const std::string kForms = std::string(SUITE_TEST_DIR) + "/tests/testdata/missing_forms/";

// Every element of the file's cases, each with whether it is missing.
struct Read {
  // The three vectors run in parallel, one entry per element, case after case in the order of the
  // variables.
  engines::SpssDictionary dict;
  std::vector<double> values;
  std::vector<bool> missing;
  std::vector<std::string> texts;
};

Read readAll(const std::string& name) {
  std::ifstream file(kForms + name, std::ios::binary);
  file.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(file.tellg());
  file.seekg(0);
  engines::ByteReader in(file);
  // The dictionary reader starts behind the first 64 bytes, and the size it gets is reduced by the
  // same amount to match what is left.
  in.skip(64);
  Read r;
  r.dict = engines::readSpssDictionary(in, size - 64);
  // Kept outside the loops because the same cursor must serve the whole file; it starts with the
  // compression, bias and system-missing value from the dictionary.
  engines::SpssCursor cursor{r.dict.compression, r.dict.bias, r.dict.sysmis};
  for (;;) {
    for (const engines::SpssVariable& v : r.dict.variables) {
      const engines::SpssElement e = engines::spssNext(in, cursor);
      // The only way out of the endless loop; the element that marks the end is not stored.
      if (e.kind == engines::SpssElement::Kind::EndCode || e.kind == engines::SpssElement::Kind::EndOfFile) return r;
      r.values.push_back(e.value);
      r.texts.push_back(engines::spssText(e));
      r.missing.push_back(engines::spssMissing(v, e));
    }
  }
}

TEST(SpssMissing, DeclaredValuesAndRangesAreMissingAsRReadsThem) {
  std::vector<double> plain;
  std::ifstream in(kForms + "plain.dat");
  for (double x = 0; in >> x;) plain.push_back(x);
  // 16 cases of 5 variables. The size check comes first, since the comparison below indexes both
  // sets of values with the same k.
  ASSERT_EQ(plain.size(), 16u * 5u);
  for (const char* file : {"forms.sav", "forms_plain.sav"}) {
    SCOPED_TRACE(file);
    const Read r = readAll(file);
    // -2: a range; -3: a range and a value; x1 two values
    ASSERT_EQ(r.dict.variables.size(), 5u);
    EXPECT_EQ(r.dict.variables[1].missingCount, 2);
    EXPECT_EQ(r.dict.variables[2].missingCount, -2);
    EXPECT_EQ(r.dict.variables[3].missingCount, -3);
    EXPECT_EQ(r.dict.variables[4].missingCount, 0);
    ASSERT_EQ(r.values.size(), plain.size());
    for (size_t k = 0; k < plain.size(); ++k) {
      EXPECT_EQ(r.missing[k], plain[k] == -999) << "case " << k / 5 + 1 << " variable " << k % 5 + 1;
      // Values are compared only where present, because the reference has -999 in place of each
      // missing one.
      if (!r.missing[k]) {
        EXPECT_EQ(r.values[k], plain[k]) << k;
      }
    }
  }
}

TEST(SpssMissing, DeclaredStringsAndTheRulesOfEachKind) {
  // a short string declared missing ("NA") is missing; other strings are not
  const Read r = readAll("strings.sav");
  ASSERT_EQ(r.dict.variables.size(), 2u);
  // Two variables in four cases: entries 2 and 6 are the first variable of cases 2 and 4.
  const std::vector<bool> want = {false, false, true, false, false, false, true, false};
  EXPECT_EQ(r.missing, want);
  EXPECT_EQ(r.texts[2], "NA      ");

  // the kinds of declarations, ends of ranges included
  struct Case {
    // A positive count is a number of single values. -2 means a range given by the first two
    // entries, and -3 adds the third as a single value.
    int32_t count;
    std::array<double, 3> declared;
    double x;
    bool missing;
  };
  // Stands for a range without a lower end: -1e300 lies between it and -1 and is missing, while
  // -0.5 lies above the range and is not.
  const double lowest = -std::numeric_limits<double>::max();
  const Case cases[] = {
      {0, {}, 0.0, false},           {1, {-9, 0, 0}, -9, true},       {1, {-9, 0, 0}, -9.0000001, false},
      {3, {7, 8, 9}, 9, true},       {3, {7, 8, 9}, 10, false},       {-2, {90, 99, 0}, 90, true},
      {-2, {90, 99, 0}, 99, true},   {-2, {90, 99, 0}, 99.5, false},  {-3, {lowest, -1, 999}, -1e300, true},
      {-3, {lowest, -1, 999}, 999, true}, {-3, {lowest, -1, 999}, -0.5, false},
  };
  for (const Case& c : cases) {
    engines::SpssVariable v;
    v.missingCount = c.count;
    v.missing = c.declared;
    EXPECT_EQ(engines::spssUserMissing(v, c.x), c.missing) << c.count << " " << c.x;
    engines::SpssElement e;
    e.kind = engines::SpssElement::Kind::Value;
    e.value = c.x;
    // The same number must give the same answer when it arrives as an element read from a file.
    EXPECT_EQ(engines::spssMissing(v, e), c.missing) << c.count << " " << c.x;
  }
  // Declares no missing values, so the result comes from the kind of the element alone.
  engines::SpssVariable plainNumber;
  engines::SpssElement system;
  system.kind = engines::SpssElement::Kind::SystemMissing;
  EXPECT_TRUE(engines::spssMissing(plainNumber, system));
}

TEST(SpssMissing, ZlibFileIsRefusedSayingWhatToDo) {
  try {
    readAll("forms_zlib.sav");
    // Reached only if reading throws nothing.
    FAIL() << "read";
  } catch (const engines::SpssError& e) {
    // The full text is compared, so a change of wording in the reader has to be made here too.
    EXPECT_STREQ(e.what(), "SPSS system file compressed with ZLIB (not supported): save the file uncompressed");
  }
}

}  // namespace
