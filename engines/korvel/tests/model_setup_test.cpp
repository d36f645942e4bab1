// Model set-up from the DA, MO and OU lines: keyword effects, the layout of the parameter
// matrices and scratch pieces, the default patterns of each group, the numbering after the
// last group, the group summary, the latent-variable labels and the errors of the MO, PA and
// MA lines.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "input/model_setup.h"
#include "k2_fixture.h"

namespace korvel {
namespace {

using k2test::Problem;

// ---------------------------------------------------------------------------------------------
// Keyword effects

struct Key {
  // kind is a line kind from lk and key a keyword from kw. Both are needed because the same
  // keyword can act differently by line: MA on a DA line sets slot MA, while on an OU line it goes
  // to word 17 of outp and slot MA keeps its 2.
  int kind, key;
  // The value is a double even for integer options, which drop the fraction toward zero: 6.9 is
  // stored as 6 and -3.7 as -3, not -4. A number too large for the integer, such as 2e17, leaves
  // the earlier value in place.
  double value;
};

// Table-driven test of applyKeyword alone: no input line is parsed and neither mo nor ouModel
// runs, so a case sees just what the keyword itself stores. To cover another keyword, add a row
// with its keys, a getter and the expected number.
TEST(Keywords, EachKeywordStoresWhereItBelongs) {
  struct Case {
    const char* name;
    std::vector<Key> keys;  // applied in turn, the last one is under test
    // Reads the result back as one number. Where a keyword sets several words, the getter packs
    // them into decimal digits, so one comparison covers them all: ST=2 must give word 6 = 2 and
    // word 1 = 1, hence 2 * 10 + 1 = 21.
    std::function<double(Problem&)> get;
    double expect;
    // Rows that leave this out run as group 1. A trailing 2 after the expected value runs the row
    // as group 2, as the LY=SP, SS, PS and IN rows do.
    int group = 1;
  } cases[] = {
      {"NI=6.9 stores 6", {{lk::DA, kw::NI, 6.9}}, [](Problem& p) { return p.st.dim.slot(slot::NV); }, 6},
      {"NO=-3.7 stores -3", {{lk::DA, kw::NO, -3.7}}, [](Problem& p) { return p.st.dim.slot(slot::NOBS); }, -3},
      {"a value beyond 1E17 leaves the integer", {{lk::DA, kw::NI, 4}, {lk::DA, kw::NI, 2e17}},
       [](Problem& p) { return p.st.dim.slot(slot::NV); }, 4},
      {"MA=KM", {{lk::DA, kw::MA, 3}}, [](Problem& p) { return p.st.dim.slot(slot::MA); }, 3},
      {"OU MA= is MV", {{lk::OU, kw::MA, 12}}, [](Problem& p) { return p.st.outp.w(17); }, 12},
      {"OU MA= leaves MA", {{lk::OU, kw::MA, 12}}, [](Problem& p) { return p.st.dim.slot(slot::MA); }, 2},
      {"OU LY= unit in slot 97", {{lk::OU, kw::LY, 21}}, [](Problem& p) { return p.st.dim.slot(97); }, 21},
      {"OU TD= unit in slot 104", {{lk::OU, kw::TD, 22}}, [](Problem& p) { return p.st.dim.slot(104); }, 22},
      {"OU TY= unit in slot 105", {{lk::OU, kw::TY, 23}}, [](Problem& p) { return p.st.dim.slot(105); }, 23},
      {"OU KA= unit in slot 108", {{lk::OU, kw::KA, 24}}, [](Problem& p) { return p.st.dim.slot(108); }, 24},
      {"LY=FU,FR", {{lk::MO, kw::LY, 911}}, [](Problem& p) { return p.st.dim.mpat(mat::LY); }, 1},
      {"TE=SY columns", {{lk::MO, kw::TE, 3}}, [](Problem& p) { return p.st.dim.desc(mat::TE, 2); }, 0},
      {"TE=SY pattern", {{lk::MO, kw::TE, 3}}, [](Problem& p) { return p.st.dim.mpat(mat::TE); }, 2},
      {"TE=DI after TE=SY changes nothing", {{lk::MO, kw::TE, 3}, {lk::MO, kw::TE, 2}},
       [](Problem& p) { return p.st.dim.desc(mat::TE, 2) * 10 + p.st.dim.mpat(mat::TE); }, 2},
      {"TD=ZE pattern", {{lk::MO, kw::TD, 1}}, [](Problem& p) { return p.st.dim.mpat(mat::TD); }, -1},
      {"TD=ZE keeps its rows", {{lk::MO, kw::TD, 1}}, [](Problem& p) { return p.st.dim.desc(mat::TD, 1); }, 2},
      {"BE=SD rows", {{lk::MO, kw::BE, 1}, {lk::MO, kw::BE, 19}}, [](Problem& p) { return p.st.dim.desc(mat::BE, 1); }, 5},
      {"BE=SD pattern", {{lk::MO, kw::BE, 19}}, [](Problem& p) { return p.st.dim.mpat(mat::BE); }, 10},
      {"BE=FU pattern", {{lk::MO, kw::BE, 11}}, [](Problem& p) { return p.st.dim.mpat(mat::BE); }, 0},
      {"BE=FU in group 2 keeps the rows", {{lk::MO, kw::BE, 1}, {lk::MO, kw::BE, 11}},
       [](Problem& p) { return p.st.dim.desc(mat::BE, 1); }, 0, 2},
      {"PH=ST pattern", {{lk::MO, kw::PH, 10}}, [](Problem& p) { return p.st.dim.mpat(mat::PH); }, 10},
      {"PH=ST LFA", {{lk::MO, kw::PH, 10}}, [](Problem& p) { return p.st.outp.w(13); }, 1},
      {"PS=FU is symmetric", {{lk::MO, kw::PS, 2}, {lk::MO, kw::PS, 11}}, [](Problem& p) { return p.st.dim.desc(mat::PS, 2); }, 0},
      {"LY=DI", {{lk::MO, kw::LY, 2}}, [](Problem& p) { return p.st.dim.desc(mat::LY, 2); }, -1},
      {"LX=ID rows", {{lk::MO, kw::LX, 12}}, [](Problem& p) { return p.st.dim.desc(mat::LX, 1); }, 0},
      {"LX=ID pattern", {{lk::MO, kw::LX, 12}}, [](Problem& p) { return p.st.dim.mpat(mat::LX); }, -1},
      {"GA=ZI", {{lk::MO, kw::GA, 17}}, [](Problem& p) { return p.st.dim.mpat(mat::GA); }, 3},
      {"GA=IZ", {{lk::MO, kw::GA, 18}}, [](Problem& p) { return p.st.dim.mpat(mat::GA); }, 4},
      {"LY=SP in group 2", {{lk::MO, kw::LY, 4}}, [](Problem& p) { return p.st.dim.mpat(mat::LY); }, 5, 2},
      {"LY=SS in group 2", {{lk::MO, kw::LY, 5}}, [](Problem& p) { return p.st.dim.mpat(mat::LY); }, 6, 2},
      {"LY=PS in group 2", {{lk::MO, kw::LY, 6}}, [](Problem& p) { return p.st.dim.mpat(mat::LY); }, 7, 2},
      {"LY=IN in group 2", {{lk::MO, kw::LY, 7}}, [](Problem& p) { return p.st.dim.mpat(mat::LY); }, 8, 2},
      {"TY=FR pattern", {{lk::MO, kw::TY, 9}}, [](Problem& p) { return p.st.dim.mpat(mat::TY); }, 1},
      {"TY=FR means", {{lk::MO, kw::TY, 9}}, [](Problem& p) { return p.st.means.w(1); }, 1},
      {"ALL on an MO line is AL", {{lk::MO, kw::ALL, 9}}, [](Problem& p) { return p.st.dim.mpat(mat::AL); }, 1},
      {"ALL on an OU line", {{lk::OU, kw::ALL, 1}}, [](Problem& p) { return p.st.outp.w(16); }, 1},
      {"ME=IV method", {{lk::OU, kw::ME, 26}}, [](Problem& p) { return p.st.outp.ime(); }, 3},
      {"ME=IV flag", {{lk::OU, kw::ME, 26}}, [](Problem& p) { return p.st.outp.w(18); }, 1},
      {"ME=TS method", {{lk::OU, kw::ME, 29}}, [](Problem& p) { return p.st.outp.ime(); }, 3},
      {"ME=TS IO", {{lk::OU, kw::ME, 29}}, [](Problem& p) { return p.st.outp.w(11); }, 1},
      {"ME=TS LPT", {{lk::OU, kw::ME, 29}}, [](Problem& p) { return p.st.dim.slot(slot::LPT); }, 1},
      {"ME=GL", {{lk::OU, kw::ME, 2}}, [](Problem& p) { return p.st.outp.ime(); }, 2},
      {"UL", {{lk::OU, kw::UL, 1}}, [](Problem& p) { return p.st.outp.ime(); }, 1},
      {"DW", {{lk::OU, kw::DW, 1}}, [](Problem& p) { return p.st.outp.ime(); }, 5},
      {"ML after WL", {{lk::OU, kw::WL, 1}, {lk::OU, kw::ML, 1}}, [](Problem& p) { return p.st.outp.ime(); }, 0},
      {"MI on a DA line", {{lk::DA, kw::MI, -9}}, [](Problem& p) { return p.st.outp.missingCode; }, -9},
      {"MI on an OU line", {{lk::OU, kw::MI, 1}}, [](Problem& p) { return p.st.outp.w(6); }, 2},
      {"XM on an OU line", {{lk::OU, kw::MI, 1}, {lk::OU, kw::XM, 1}}, [](Problem& p) { return p.st.outp.w(6); }, 0},
      {"XM on a DA line", {{lk::DA, kw::XM, 99}}, [](Problem& p) { return p.st.outp.missingCode; }, 99},
      {"AM", {{lk::OU, kw::AM, 1}}, [](Problem& p) { return p.st.dauto.w(7); }, -1},
      {"SL", {{lk::OU, kw::SL, 0.25}}, [](Problem& p) { return p.st.dauto.d[2]; }, 0.25},
      {"TO", {{lk::OU, kw::WP, 1}, {lk::OU, kw::TO, 1}}, [](Problem& p) { return p.st.form.w(7); }, 1},
      {"WP", {{lk::OU, kw::WP, 1}}, [](Problem& p) { return p.st.form.w(7); }, 0},
      {"WP=3 stored", {{lk::OU, kw::WP, 3}}, [](Problem& p) { return p.st.dim.slot(slot::LTT); }, 3},
      {"RS", {{lk::OU, kw::RS, 1}}, [](Problem& p) { return p.st.outp.w(3); }, 1},
      {"RM=2", {{lk::OU, kw::RM, 2}}, [](Problem& p) { return p.st.outp.w(12); }, 2},
      {"IT=100", {{lk::OU, kw::IT, 100}}, [](Problem& p) { return p.st.conv.w(5); }, 100},
      {"EP", {{lk::OU, kw::EP, 1e-4}}, [](Problem& p) { return p.st.conv.ep; }, 1e-4},
      {"IC", {{lk::OU, kw::IC, 1e-9}}, [](Problem& p) { return p.st.conv.ic; }, 1e-9},
      {"AD=OF", {{lk::OU, kw::AD, 0}}, [](Problem& p) { return p.st.conv.w(6); }, 0},
      {"MT=5", {{lk::OU, kw::MT, 5}}, [](Problem& p) { return p.st.conv.w(7); }, 5},
      {"XL", {{lk::OU, kw::XL, 1}}, [](Problem& p) { return p.st.conv.w(8); }, 1},
      {"TM", {{lk::OU, kw::TM, 60}}, [](Problem& p) { return p.st.xtime.limit; }, 60},
      {"MF", {{lk::OU, kw::MF, 7}}, [](Problem& p) { return p.st.form.w(8); }, 7},
      {"DF", {{lk::OU, kw::DF, -2}}, [](Problem& p) { return p.st.form.w(9); }, -2},
      {"GF", {{lk::OU, kw::GF, 2}}, [](Problem& p) { return p.st.form.w(10); }, 2},
      {"TH", {{lk::OU, kw::TH, 1}}, [](Problem& p) { return p.st.lth.w(1); }, 1},
      {"RC", {{lk::OU, kw::RC, 0.01}}, [](Problem& p) { return p.st.form.constant; }, 0.01},
      {"RO", {{lk::OU, kw::RO, 1}}, [](Problem& p) { return p.ridge; }, 1},
      {"SO", {{lk::OU, kw::SO, 1}}, [](Problem& p) { return p.st.outp.w(19); }, 1},
      {"SS", {{lk::OU, kw::SS, 1}}, [](Problem& p) { return p.st.dim.slot(slot::LSS); }, 1},
      {"SS after SC", {{lk::OU, kw::SC, 1}, {lk::OU, kw::SS, 1}}, [](Problem& p) { return p.st.dim.slot(slot::LSS); }, 3},
      {"AP=2", {{lk::MO, kw::AP, 2}}, [](Problem& p) { return p.st.constr.nap(); }, 2},
      {"RP", {{lk::OU, kw::RP, 3}}, [](Problem& p) { return p.st.rep.w(1); }, 3},
      {"OT", {{lk::OU, kw::OT, 2}}, [](Problem& p) { return p.st.rep.w(3); }, 2},
      {"ER single precision", {{lk::OU, kw::ER, 0.1}}, [](Problem& p) { return p.st.rep.w(4); },
       static_cast<double>(std::bit_cast<int32_t>(0.1f))},
      {"PV", {{lk::OU, kw::PV, 4}}, [](Problem& p) { return p.st.rep.w(5); }, 4},
      {"DE", {{lk::OU, kw::DE, 4}}, [](Problem& p) { return p.st.rep.w(7); }, 4},
      {"DT", {{lk::OU, kw::DT, 5.5}}, [](Problem& p) { return p.st.rep.w(7); }, -5},
      {"XO", {{lk::OU, kw::XO, 2}}, [](Problem& p) { return p.st.rep.w(8); }, 2},
      {"XA", {{lk::OU, kw::XA, 1}}, [](Problem& p) { return p.st.noadjchi.w(1); }, 1},
      {"PP leaves the asymptotic matrix's slot", {{lk::OU, kw::PP, 3}}, [](Problem& p) { return p.st.dim.slot(slot::W); }, 0},
      {"FT", {{lk::OU, kw::FT, 1}}, [](Problem& p) { return p.st.fittab.w(1); }, 1},
      {"WE names the weight variable", {{lk::DA, kw::WE, 4}}, [](Problem& p) { return p.st.weighting.w(8); }, 4},
      {"WE weights", {{lk::DA, kw::WE, 4}}, [](Problem& p) { return p.st.weighting.w(3); }, 1},
      {"WE is not MINRES", {{lk::DA, kw::WE, 4}}, [](Problem& p) { return p.st.efap.w(3); }, 0},
      {"MR on an FA line is MINRES", {{lk::FA, kw::WE, 1}}, [](Problem& p) { return p.st.efap.w(3); }, 1},
      {"MR on an FA line does not weight", {{lk::FA, kw::WE, 1}}, [](Problem& p) { return p.st.weighting.w(3); }, 0},
      {"MR on an OU line", {{lk::OU, kw::MR, 1}}, [](Problem& p) { return p.st.dim.slot(slot::LMR); }, 1},
      {"NF on an FA line", {{lk::FA, kw::NF, 3}}, [](Problem& p) { return p.st.efap.w(1); }, 3},
      {"nothing stored from an FA line", {{lk::FA, kw::NI, 3}}, [](Problem& p) { return p.st.dim.slot(slot::NV); }, 0},
      {"NC", {{lk::PC, kw::NC, 2}}, [](Problem& p) { return p.st.efap.w(2); }, 2},
      {"ST stratum", {{lk::DA, kw::ST, 2}}, [](Problem& p) { return p.st.weighting.w(6) * 10 + p.st.weighting.w(1); }, 21},
      {"CL cluster", {{lk::DA, kw::CL, 3}}, [](Problem& p) { return p.st.weighting.w(7) * 10 + p.st.weighting.w(2); }, 31},
      {"WT weight", {{lk::DA, kw::WT, 5}}, [](Problem& p) {
         // Three words in one number: variable 5 in word 8, and the flags in words 3 and 4 both 1,
         // so 5 * 100 + 1 * 10 + 1 = 511.
         return p.st.weighting.w(8) * 100 + p.st.weighting.w(3) * 10 + p.st.weighting.w(4); }, 511},
      {"YE", {{lk::OU, kw::YE, 2}}, [](Problem& p) { return p.st.regr.w(2); }, 2},
      {"YT", {{lk::OU, kw::YT, 1}}, [](Problem& p) { return p.st.regr.w(4); }, 1},
      {"TV", {{lk::OU, kw::TV, 5}}, [](Problem& p) { return p.st.dim.slot(slot::LTV); }, 5},
      {"SE=2 stored", {{lk::OU, kw::SE, 2}}, [](Problem& p) { return p.st.dim.slot(slot::LSE); }, 2},
      {"FI on the MO line fixes x", {{lk::MO, kw::FI, 1}}, [](Problem& p) { return p.st.dim.slot(slot::LFI); }, 1},
      {"FI on a data line is a file name", {{lk::MO, kw::FI, 1}, {lk::CM, kw::FI, 0}},
       [](Problem& p) { return p.st.dim.slot(slot::LFI); }, 1},
      {"SY on a data line", {{lk::CM, kw::SY, 1}}, [](Problem& p) { return p.form; }, 1},
      {"FU on a data line", {{lk::CM, kw::FU, 1}}, [](Problem& p) { return p.form; }, 2},
      {"FO", {{lk::CM, kw::FO, 1}}, [](Problem& p) { return p.fo; }, 1},
      {"RE=2", {{lk::RA, kw::RE, 2}}, [](Problem& p) { return p.re; }, 2},
      {"PA names its matrix", {{lk::PA, kw::PH, 1}}, [](Problem& p) { return p.form; }, 5},
      {"MA names a mean vector", {{lk::MA, kw::KA, 1}}, [](Problem& p) { return p.form; }, 12},
      {"PA leaves the matrix's form", {{lk::PA, kw::PH, 1}}, [](Problem& p) { return p.st.dim.mpat(mat::PH); }, 1},
      {"unknown keywords are passed over", {{lk::DA, kw::Unknown, 7}}, [](Problem& p) { return p.st.dim.slot(slot::NV); }, 0},
  };
  for (const auto& c : cases) {
    // A new Problem for each row keeps the rows independent. Several of them expect a default that
    // an earlier keyword would have changed, such as slot MA still being 2.
    Problem p;
    // The group has to be set before the keywords are applied, because some of them depend on it.
    // The row for BE=FU in group 2 expects the row count to stay at the 0 left by the key before
    // it, whereas the BE=SD row in group 1 starts from the same key and expects 5 rows.
    p.st.group.w(1) = c.group;
    for (const Key& k : c.keys)
      EXPECT_EQ(applyKeyword(p.st, k.kind, k.key, k.value, p.form, p.fo, p.re, p.ridge), 0) << c.name;
    // The comparison is exact, with no tolerance. That holds because the real-valued options are
    // stored unchanged from the same literal. ER is the exception: its value is narrowed to a
    // float and its bit pattern is read as an integer, so the expected value is built with
    // bit_cast from 0.1f.
    EXPECT_EQ(c.get(p), c.expect) << c.name;
  }
}

// NG may be repeated in a later group as long as it agrees with the first. The same value 2 passes
// without a message; 3 returns 1, writes one fatal message and leaves the slot at 2.
TEST(Keywords, NumberOfGroupsIsFixedByTheFirstGroup) {
  Problem p;
  ASSERT_EQ(applyKeyword(p.st, lk::DA, kw::NG, 2, p.form, p.fo, p.re, p.ridge), 0);
  p.st.group.w(1) = 2;
  EXPECT_EQ(applyKeyword(p.st, lk::DA, kw::NG, 2, p.form, p.fo, p.re, p.ridge), 0);
  EXPECT_TRUE(p.messages().empty());
  EXPECT_EQ(applyKeyword(p.st, lk::DA, kw::NG, 3, p.form, p.fo, p.re, p.ridge), 1);
  const auto msg = p.messages();
  ASSERT_EQ(msg.size(), 1u);
  EXPECT_EQ(msg[0], "   F_A_T_A_L  E_R_R_O_R: The number of groups (NG) can not be respecified");
  EXPECT_EQ(p.st.dim.slot(slot::NG), 2);
}

// ---------------------------------------------------------------------------------------------
// Layout and default patterns against testdata/k2_layout (make_expected.py)

class Expected {
public:
  // Loads the whole reference file into a map. A line "case NAME" sets the name for the lines
  // after it; other lines hold a tag, a field and the numbers. So a desc line with the tag mo1
  // under case sem is found as "sem mo1 desc". If the file can't be opened the map stays empty,
  // and the lookups then fail the comparisons.
  Expected() {
    std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/k2_layout/expected.txt");
    std::string line, name;
    while (std::getline(in, line)) {
      std::istringstream is(line);
      std::string tag, field;
      is >> tag >> field;
      if (tag == "case") {
        name = field;
        continue;
      }
      // The words are kept as text because a means line mixes numbers with labels. They are
      // converted when a key is looked up.
      std::vector<std::string> words;
      for (std::string w; is >> w;) words.push_back(w);
      // One means line feeds three keys. Words 0 to 5 are the six means words, word 6 is the label
      // group2 with its value in word 7, and word 8 is the label need with its value in word 9.
      // The line must therefore carry at least ten words after the field name.
      if (field == "means") {
        // w1..w6 group2 X need N
        values_[name + " " + tag + " means"] = {words.begin(), words.begin() + 6};
        values_[name + " " + tag + " group2"] = {words[7]};
        values_[name + " " + tag + " need"] = {words[9]};
      } else {
        values_[name + " " + tag + " " + field] = words;
      }
    }
  }
  // An unknown key gives an empty vector instead of an error, so a missing reference entry shows
  // up as a mismatch in compare, or as an exception where compare takes at(0). The numbers come
  // back as doubles, which is why compare collects its own values as doubles too.
  std::vector<double> operator()(const std::string& key) const {
    std::vector<double> out;
    auto it = values_.find(key);
    if (it == values_.end()) return out;
    for (const auto& w : it->second) out.push_back(std::stod(w));
    return out;
  }

private:
  std::map<std::string, std::vector<std::string>> values_;
};

// What the reference records of a problem's state.
void compare(Problem& p, const Expected& e, const std::string& key, int64_t first, int64_t last) {
  SCOPED_TRACE(key);
  std::vector<double> desc;
  // Collects 8 matrices times 3 descriptor words, 24 numbers in all, matrix by matrix. The
  // reference must list them in the same order, since the vectors are compared element by element.
  for (int m = 1; m <= 8; ++m)
    for (int w = 1; w <= 3; ++w) desc.push_back(p.st.dim.desc(m, w));
  EXPECT_EQ(desc, e(key + " desc"));
  const auto slots = e(key + " slots");
  // This check must come before the loop, which indexes slots directly. When it fails it returns
  // from compare only, so the calling test goes on with its next group.
  ASSERT_EQ(slots.size(), 108u);
  for (int s = 1; s <= 108; ++s) {
    // Leaves out slots 44 to 51 and 55 to 67, which is 21 of the 108. Slots 52 to 54 between the
    // two ranges are still compared.
    if ((s >= 44 && s <= 51) || (s >= 55 && s <= 67)) continue;  // options the reference omits
    // Slots count from 1 and the vector from 0, so slot 1 is checked against element 0 and slot
    // 108 against element 107.
    EXPECT_EQ(p.st.dim.slot(s), slots[static_cast<size_t>(s - 1)]) << "slot " << s;
  }
  std::vector<double> means;
  for (int w = 1; w <= 6; ++w) means.push_back(p.st.means.w(w));
  EXPECT_EQ(means, e(key + " means"));
  EXPECT_EQ(p.st.group.w(2), e(key + " group2").at(0));
  EXPECT_EQ(static_cast<double>(p.need), e(key + " need").at(0));
  std::vector<double> pat, val;
  // Patterns and values are read through the parameter view by position, so a matrix placed at a
  // wrong offset shows up here even when its descriptor is right.
  auto par = p.params();
  for (int64_t i = first; i <= last; ++i) {
    pat.push_back(par.pat(i));
    val.push_back(par.val(i));
  }
  EXPECT_EQ(pat, e(key + " pat"));
  EXPECT_EQ(val, e(key + " val"));
}

// Runs whole models through the MO step and the end of each group, and compares the state after
// each MO line and once more after the last group. The case names and the tags mo1, mo2 and final
// must match those in the reference file.
TEST(Layout, MatchesTheReferenceModels) {
  struct Case {
    const char* name;
    int ni, ng, means;
    // Needs ng entries, since the loop takes one for each group. The line for group 2 may leave
    // out the dimensions, as in the groups case, where it gives only forms for LY, PS and TY.
    std::vector<std::string> mo;  // the MO line of each group
  } cases[] = {
      {"sem", 5, 1, 0, {"MO NY=3 NX=2 NE=1 NK=2 LY=FR LX=FR TE=SY"}},
      {"groups", 4, 2, 1, {"MO NY=4 NE=2 LY=FR BE=SD PS=SY TY=FR AL=FI AP=1", "MO LY=IN PS=PS TY=SP"}},
      {"lrg", 4, 1, 1, {"MO NY=2 NX=2"}},
      {"fixedx", 5, 1, 0, {"MO NY=3 NX=2 NE=2 FI LY=ZI GA=IZ"}},
      {"diagonal", 4, 1, 0, {"MO NY=2 NX=2 NE=2 NK=2 LY=DI,FR LX=DI,FR GA=DI PH=DI TD=SY"}},
  };
  const Expected expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p;
    p.st.dim.slot(slot::NV) = c.ni;
    p.st.dim.slot(slot::NG) = c.ng;
    for (int g = 1; g <= c.ng; ++g) {
      // The groups run in order on the same Problem, because a later group's line builds on the
      // state the earlier ones left behind.
      p.st.group.w(1) = g;
      ASSERT_EQ(p.mo(c.mo[static_cast<size_t>(g - 1)], c.means), MoOutcome::Continue);
      // Read after the MO line has been processed and used as the length of one group's block. If
      // NPAR were 30, group 1 would cover positions 1 to 30 and group 2 positions 31 to 60.
      const int64_t npar = p.st.dim.slot(slot::NPAR);
      compare(p, expected, std::string(c.name) + " mo" + std::to_string(g), (g - 1) * npar + 1,
              g * npar);
      // Has to come after the comparison, because the mo entries record the state before ouModel
      // changes it. It also has to run for each group, so that the final comparison sees the
      // finished numbering.
      ASSERT_EQ(ouModel(p.st, p.estimate, p.need, p.off, false, false), 0);
    }
    // The final range covers the parameters of all groups plus the additional ones asked for with
    // AP. The groups case has AP=1, so it checks one position beyond NPRG.
    compare(p, expected, std::string(c.name) + " final", 1,
            p.st.dim.slot(slot::NPRG) + p.st.constr.nap());
    EXPECT_TRUE(p.messages().empty()) << p.report();
  }
}

// ---------------------------------------------------------------------------------------------
// The MO step

TEST(MoStep, ModelsWithoutSeparateLatentVariablesOrWithFixedX) {
  struct Case {
    const char* line;
    // Expected slots after the line. lrg is 1 only for the row that gives neither NE nor NK, where
    // the latent counts are taken from NY and NX. lfi is 1 when FI is on the line, 2 when
    // x-variables stand in for the ksi-variables without FI, and 0 for the row with its own NK.
    int ny, nx, ne, nk, lrg, lfi;
  } cases[] = {
      {"MO NY=2 NX=2", 2, 2, 2, 2, 1, 2},
      {"MO NY=3 NE=1 FI", 3, 0, 1, 0, 0, 1},
      {"MO NX=3 NK=3 LX=ID", 0, 3, 0, 3, 0, 0},
      {"MO NY=3 NX=2 NE=1", 3, 2, 1, 2, 0, 2},  // no NK: each x-variable its own ksi
  };
  for (const auto& c : cases) {
    Problem p;
    // Five input variables are enough for each row; the largest needs 3 + 2.
    p.st.dim.slot(slot::NV) = 5;
    ASSERT_EQ(p.mo(c.line), MoOutcome::Continue) << c.line;
    const Dim& d = p.st.dim;
    EXPECT_EQ(d.slot(slot::IP), c.ny) << c.line;
    EXPECT_EQ(d.slot(slot::IQ), c.nx) << c.line;
    EXPECT_EQ(d.slot(slot::M), c.ne) << c.line;
    EXPECT_EQ(d.slot(slot::N), c.nk) << c.line;
    EXPECT_EQ(p.st.outp.w(14), c.lrg) << c.line;
    EXPECT_EQ(d.slot(slot::LFI), c.lfi) << c.line;
    // The MO step raises this flag to show that there is a model. Callers pass it on to ouModel,
    // which does nothing when it is 0.
    EXPECT_EQ(p.estimate, 1);
  }
}

TEST(MoStep, CaseCountCellOfTheGroup) {
  Problem p;
  p.st.dim.slot(slot::NV) = 3;
  p.st.dim.slot(slot::NOBS) = 101;
  ASSERT_EQ(p.mo("MO NY=2 NE=1 NX=1 NK=1"), MoOutcome::Continue);
  // The cell holds the number of observations less one, so 101 gives 100.
  EXPECT_EQ(p.st.work[1], 100.0);
  Problem q;
  q.st.dim.slot(slot::NV) = 3;
  q.st.dim.slot(slot::NOBS) = -999;  // not given
  ASSERT_EQ(q.mo("MO NY=2 NE=1 NX=1 NK=1"), MoOutcome::Continue);
  // Without a case count the cell becomes 1, not -999 - 1 = -1000.
  EXPECT_EQ(q.st.work[1], 1.0);
}

TEST(MoStep, CaseCountCellOfALaterGroup) {
  Problem p;
  p.st.dim.slot(slot::NV) = 3;
  p.st.dim.slot(slot::NG) = 2;
  ASSERT_EQ(p.mo("MO NY=2 NE=1 NX=1 NK=1"), MoOutcome::Continue);
  // the group loop has moved the per-group slots on to group 2
  p.st.group.w(1) = 2;
  p.st.dim.slot(slot::OBS) = 2;
  p.st.dim.slot(slot::NOBS) = 61;
  // A marker written after the first MO line, which fills this cell itself. If the second line
  // wrote to group 1's cell again, the 49 would be lost. The new count belongs in cell 2 as 61 - 1
  // = 60.
  p.st.work[1] = 49.0;
  ASSERT_EQ(p.mo("MO LY=FR"), MoOutcome::Continue);
  EXPECT_EQ(p.st.work[2], 60.0);
  EXPECT_EQ(p.st.work[1], 49.0);
}

TEST(MoStep, FatalErrors) {
  struct Case {
    const char* name;
    // Lines before the last one prepare the state, and their outcome is not checked. The row with
    // a second MO line needs this: the first is valid and the same line is refused when it is
    // repeated in the same group.
    std::vector<std::string> lines;  // MO lines; the last one fails
    int group;
    std::string message;
  } cases[] = {
      {"nothing to model", {"MO NY=0"}, 1, "Model not specified."},
      {"no observed variable", {"MO LX=IN"}, 1, "Model not specified."},
      {"negative NY", {"MO NY=-2 NE=1"}, 1, "NY less than 0."},
      {"negative NK", {"MO NY=2 NE=1 NK=-1"}, 1, "NK less than 0."},
      {"negative AP", {"MO NY=2 NE=1 AP=-1"}, 1, "AP less than 0."},
      {"second MO line", {"MO NY=2 NE=1", "MO NY=2 NE=1"}, 1, "MO line missing or out of order"},
      {"MO line only in group 2", {"MO NY=2 NE=1"}, 2, "MO line missing or out of order"},
  };
  for (const auto& c : cases) {
    Problem p;
    // Only the first row runs without input variables. The name is a const char*, so one side is
    // made a std::string; comparing two pointers would compare addresses and not the text.
    p.st.dim.slot(slot::NV) = c.name == std::string("nothing to model") ? 0 : 4;
    p.st.dim.slot(slot::NG) = 2;
    p.st.group.w(1) = c.group;
    MoOutcome last = MoOutcome::Continue;
    for (const auto& l : c.lines) last = p.mo(l);
    EXPECT_EQ(last, MoOutcome::Fatal) << c.name;
    const auto msg = p.messages();
    ASSERT_FALSE(msg.empty()) << c.name;
    // Only the last message is compared, so a row may write others before the fatal one.
    EXPECT_EQ(msg.back(), "   F_A_T_A_L  E_R_R_O_R: " + c.message) << c.name;
  }
}

TEST(MoStep, PartitionBeyondTheWorkArrayStopsTheGroup) {
  struct Case {
    const char* line;
    // mem is the size of the work array and last the highest position the group may use. The
    // second row has ample memory but a limit of 1500, so it shows that the limit is checked apart
    // from the array size.
    int64_t mem, last;
  } cases[] = {
      {"MO NY=20 NX=20 NE=5 NK=5", 2000, 2000},     // more than the work array
      {"MO NY=20 NX=20 NE=5 NK=5", 100000, 1500},   // into the group's moment block
      {"MO NY=70000 NE=1", 100000, 100000},         // beyond any work array
      {"MO NY=60000 NX=60000 NE=60000 NK=60000", 100000, 100000},
  };
  for (const auto& c : cases) {
    Problem p(c.mem);
    p.last = c.last;
    // Matches NY + NX = 40 in the first two rows. The two large models ask for far more variables
    // than this and must still end with NoRoom.
    p.st.dim.slot(slot::NV) = 40;
    EXPECT_EQ(p.mo(c.line), MoOutcome::NoRoom) << c.line;
    // need has to report the size that did not fit. In the last row LY alone is 60000 x 60000 =
    // 3.6e9 elements, beyond the 32-bit maximum of 2147483647, so a count that wrapped around
    // could look small enough to fit.
    EXPECT_TRUE(p.need > c.mem || p.need > c.last) << c.line;
    // The step itself stays silent. The caller learns of the shortage from the outcome and from
    // need.
    EXPECT_TRUE(p.messages().empty()) << c.line;
  }
}

// ---------------------------------------------------------------------------------------------
// PA and MA lines

TEST(PaMaStep, Errors) {
  struct Case {
    const char* name;
    // Says whether an MO line is processed first. The row without one must fail on the missing
    // model even though it names a valid matrix.
    bool model;
    int matrix;
    std::string message;
  } cases[] = {
      {"PA before MO", false, mat::LY, "MO line missing or out of order"},
      {"PA without a matrix", true, 0, "Invalid or missing matrix name"},
  };
  for (const auto& c : cases) {
    Problem p;
    p.st.dim.slot(slot::NV) = 4;
    if (c.model) {
      ASSERT_EQ(p.mo("MO NY=2 NE=1 NX=2 NK=2"), MoOutcome::Continue);
    }
    // Data are supplied in both rows, so the error can't come from an empty input.
    p.input("1 1\n");
    std::string line = "PA", format = "*";
    // pos is already past the end of the two-character line, so nothing is left on it to read.
    int pos = 3, len = 2;
    char letter = 'X';
    ReadState rs;
    EXPECT_EQ(paMaStep(p.st, lk::PA, c.matrix, p.estimate, p.off, p.st.lunits.command, line,
                       pos, len, format, letter, rs),
              1)
        << c.name;
    const auto msg = p.messages();
    ASSERT_EQ(msg.size(), 1u) << c.name;
    EXPECT_EQ(msg[0], "   F_A_T_A_L  E_R_R_O_R: " + c.message) << c.name;
  }
}

// A PA line for TY with and without TY in the model. Both return 0, so an absent vector does not
// end the problem.
TEST(PaMaStep, PatternOfAMeanVector) {
  for (bool present : {true, false}) {
    Problem p;
    p.st.dim.slot(slot::NV) = 4;
    ASSERT_EQ(p.mo(present ? "MO NY=2 NE=1 NX=2 NK=2 TY=FI" : "MO NY=2 NE=1 NX=2 NK=2"),
              MoOutcome::Continue);
    p.input("1 0\n");
    std::string line(10, ' '), format = "*";
    // Position 11 lies behind the ten blanks, so the pattern has to come from the input unit.
    int pos = 11, len = 0;
    char letter = 'X';
    ReadState rs;
    EXPECT_EQ(paMaStep(p.st, lk::PA, mat::TY, p.estimate, p.off, p.st.lunits.command, line,
                       pos, len, format, letter, rs),
              0);
    // the vector of the model becomes patterned; an absent one stays absent
    EXPECT_EQ(p.st.dim.mpat(mat::TY), present ? 1 : -1);
    if (present) {
      // The offset is the position just before the vector, so its elements start at + 1. The data
      // "1 0" must appear there in that order.
      EXPECT_EQ(p.params().pat(p.off(mat::TY) + 1), 1);
      EXPECT_EQ(p.params().pat(p.off(mat::TY) + 2), 0);
    } else {
      // The absent vector is reported with two messages while the step still succeeds, so callers
      // can't rely on the return value alone to notice it.
      EXPECT_EQ(p.messages().size(), 2u);
    }
  }
}

TEST(PaMaStep, FullSquareInputOnlyForPackedMatrices) {
  struct Case {
    const char* name;
    const char* mo;
    int matrix;
    std::string data;
    // For PH these are the packed lower triangle by rows. The square 1 2 / 2 3 gives 1, then 2 and
    // 3. Reading just three numbers in sequence would give 1, 2, 2 and fail.
    std::vector<double> values;  // the matrix's positions after the line
  } cases[] = {
      // LX (3 x 1) reads its three elements whatever letter the line loop made
      {"full matrix", "MO NY=1 NX=3 NE=1 NK=1", mat::LX, "1 2 3\nOU\n", {1, 2, 3}},
      // PH (2 x 2) given as a full square keeps its lower triangle
      {"packed matrix", "MO NY=1 NX=2 NE=1 NK=2", mat::PH, "1 2 2 3\nOU\n", {1, 2, 3}},
  };
  for (const auto& c : cases) {
    Problem p;
    p.st.dim.slot(slot::NV) = 4;
    ASSERT_EQ(p.mo(c.mo), MoOutcome::Continue);
    p.input(c.data);
    std::string line(10, ' '), format = "*";
    int pos = 11, len = 0;
    // F announces a full square. It may take effect only for a packed matrix: for the 3 x 1 LX, a
    // square of side 3 would ask for nine numbers and run on into the OU line.
    char letter = 'F';
    ReadState rs;
    EXPECT_EQ(paMaStep(p.st, lk::MA, c.matrix, p.estimate, p.off, p.st.lunits.command, line,
                       pos, len, format, letter, rs),
              0)
        << c.name;
    std::vector<double> got;
    for (size_t i = 1; i <= c.values.size(); ++i) got.push_back(p.params().val(p.off(c.matrix) + static_cast<int>(i)));
    EXPECT_EQ(got, c.values) << c.name;
    // The next line must still be OU, which proves that the step used up its one data line and no
    // more.
    std::string next;
    ASSERT_TRUE(p.st.units.readLine(p.st.lunits.command, next)) << c.name;
    EXPECT_EQ(next, "OU") << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The end of a group's input

TEST(OuModel, SyntaxErrorsEndTheProblem) {
  Problem p;
  p.st.dim.slot(slot::NV) = 4;
  // LY would be 2 x 3 here, which is not square. The MO step reports this and still returns
  // Continue, so reading can go on; ouModel is where the counted error stops the problem.
  ASSERT_EQ(p.mo("MO NY=2 NE=3 LY=DI"), MoOutcome::Continue);  // a counted syntax error
  EXPECT_EQ(ouModel(p.st, p.estimate, p.need, p.off, false, false), 1);
  const auto msg = p.messages();
  // The first message is the one from the MO line, the second the closing one from ouModel.
  ASSERT_EQ(msg.size(), 2u);
  EXPECT_EQ(msg[1], "   F_A_T_A_L  E_R_R_O_R: Syntax errors found.");
}

TEST(OuModel, WithoutAModelNothingIsSetUp) {
  Problem p;
  p.st.dim.slot(slot::NV) = 4;
  // A copy of all the dimension words, so a change to any of them is noticed. The 0 passed below
  // in place of p.estimate is what tells ouModel that there is no model.
  const auto before = p.st.dim.word;
  EXPECT_EQ(ouModel(p.st, 0, p.need, p.off, false, false), 0);
  EXPECT_EQ(p.st.dim.word, before);
  EXPECT_EQ(p.report(), "");
}

TEST(OuModel, GroupSummary) {
  Problem p;
  p.st.dim.slot(slot::NV) = 6;
  p.st.dim.slot(slot::NOBS) = 200;
  p.st.dim.slot(slot::NG) = 2;
  p.st.labels.setText80(1, "Two-factor model");
  ASSERT_EQ(p.mo("MO NY=4 NX=2 NE=2 NK=1"), MoOutcome::Continue);
  ASSERT_EQ(ouModel(p.st, p.estimate, p.need, p.off, false, false), 0);
  // The title line is one blank, the 16 characters of the title and 79 - 16 = 63 blanks, 80 in
  // all. The counts are right-aligned, so 200 and the single digits end in the same column; the
  // spaces in these strings matter.
  const std::vector<std::string> expect = {
      "",
      " Two-factor model" + std::string(79 - 16, ' '),
      "",
      "                           Number of Input Variables  6",
      "                           Number of Y - Variables    4",
      "                           Number of X - Variables    2",
      "                           Number of ETA - Variables  2",
      "                           Number of KSI - Variables  1",
      "                           Number of Observations   200",
      "                           Number of Groups           2",
  };
  EXPECT_EQ(p.reportLines(), expect);
}

TEST(OuModel, AllOutputOption) {
  Problem p;
  p.st.dim.slot(slot::NV) = 3;
  ASSERT_EQ(p.mo("MO NY=2 NE=1 NX=1 NK=1"), MoOutcome::Continue);
  // The keywords come after the MO line and before ouModel, as in an input file. The checks below
  // need ALL to have switched on the separate options by the time ouModel returns.
  p.keywords("OU ALL TV");
  ASSERT_EQ(ouModel(p.st, p.estimate, p.need, p.off, false, false), 0);
  for (int s : {slot::LPT, slot::LSE, slot::LPC, slot::LMR, slot::LFS, slot::LFD, slot::LSS})
    EXPECT_EQ(p.st.dim.slot(s), 1) << s;
  EXPECT_EQ(p.st.dim.slot(slot::LTV), 0);  // TV alone has the value 0; ALL does not set it
  for (int w : {3, 4, 5}) EXPECT_EQ(p.st.outp.w(w), 1) << w;
  // 2 is the same value that MI on an OU line stores in this word.
  EXPECT_EQ(p.st.outp.w(6), 2);
}

TEST(OuModel, LabelsOfTheLatentVariables) {
  struct Case {
    const char* name;
    const char* mo;
    bool le, lk;
    std::vector<std::string> labels;  // eta-, then ksi-variables
  } cases[] = {
      {"defaults", "MO NY=2 NX=2 NE=2 NK=2", false, false,
       {"   ETA 1", "   ETA 2", "   KSI 1", "   KSI 2"}},
      {"LE and LK lines", "MO NY=2 NX=2 NE=2 NK=2", true, true,
       {"  Verbal", "    Math", "  Social", "     SES"}},
      // x-variables are their own ksi-variables
      {"LX=ID", "MO NY=2 NX=2 NE=1 NK=2 LX=ID", false, false, {"   ETA 1", "      x1", "      x2"}},
      {"no separate latent variables", "MO NY=2 NX=2", false, false,
       {"      y1", "      y2", "      x1", "      x2"}},
      {"LY free without errors", "MO NY=2 NX=2 NE=2 NK=2 LY=FR TE=ZE", false, false,
       {"      y1", "      y2", "   KSI 1", "   KSI 2"}},
  };
  for (const auto& c : cases) {
    Problem p;
    const int nv = 4, vl = 11;
    p.st.dim.slot(slot::NV) = nv;
    p.st.dim.slot(slot::VL) = vl;
    const char* observed[] = {"      y1", "      y2", "      x1", "      x2"};
    for (int i = 0; i < 4; ++i) p.st.labels[vl + i] = observed[i];
    // the LE labels from VL + 2 NV, the LK labels behind them
    const char* given[] = {"  Verbal", "    Math", "  Social", "     SES"};
    // The given labels are stored in every row, though only one row asks for them. The other rows
    // thus also show that labels standing there are ignored unless le and lk are set.
    for (int i = 0; i < 4; ++i) p.st.labels[vl + 2 * nv + i] = given[i];
    ASSERT_EQ(p.mo(c.mo), MoOutcome::Continue) << c.name;
    ASSERT_EQ(ouModel(p.st, p.estimate, p.need, p.off, c.le, c.lk), 0) << c.name;
    std::vector<std::string> got;
    const int ippq = p.st.dim.slot(slot::IPPQ);
    // The latent labels follow the IPPQ observed ones, eta before ksi, so with NE=2 the first ksi
    // label is at vl + ippq + 2.
    for (size_t i = 0; i < c.labels.size(); ++i) got.push_back(p.st.labels[vl + ippq + static_cast<int64_t>(i)]);
    EXPECT_EQ(got, c.labels) << c.name;
    // the observed variables keep theirs
    EXPECT_EQ(p.st.labels[vl], "      y1");
  }
}

// A later group without LE and LK lines takes the first group's labels of the latent
// variables (its block lies IPPQ + M + N entries further); without them in group 1 it has the
// default ones.
TEST(OuModel, ALaterGroupTakesTheFirstGroupsLabels) {
  for (const int source : {kLabelsOfGroup1, kLabelsDefault}) {
    Problem p;
    const int nv = 4, vl = 11;
    p.st.dim.slot(slot::NV) = nv;
    p.st.dim.slot(slot::VL) = vl;
    ASSERT_EQ(p.mo("MO NY=2 NX=2 NE=2 NK=2"), MoOutcome::Continue);
    const int ippq = p.st.dim.slot(slot::IPPQ);
    const char* first[] = {"  Verbal", "    Math", "  Social", "     SES"};
    // Group 1's finished labels are written directly, without running ouModel for that group. With
    // the default source they must be ignored, which makes the two passes of the loop differ.
    for (int i = 0; i < 4; ++i) p.st.labels[vl + ippq + i] = first[i];
    // group 2's block, its constant's label where LE labels would stand
    const int vl2 = vl + ippq + 4;
    p.st.group.w(1) = 2;
    p.st.dim.slot(slot::VL) = vl2;
    // Stands at the place where an LE line would put its first label. If ouModel read from there,
    // "CONST." would appear as the name of the first eta-variable.
    p.st.labels[vl2 + 2 * nv] = "  CONST.";
    ASSERT_EQ(ouModel(p.st, p.estimate, p.need, p.off, source, source), 0);
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) got.push_back(p.st.labels[vl2 + ippq + i]);
    const std::vector<std::string> want =
        source == kLabelsOfGroup1 ? std::vector<std::string>(first, first + 4)
                                  : std::vector<std::string>{"   ETA 1", "   ETA 2", "   KSI 1", "   KSI 2"};
    EXPECT_EQ(got, want) << source;
  }
}

}  // namespace
}  // namespace korvel
