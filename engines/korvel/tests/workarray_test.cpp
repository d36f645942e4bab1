// Work array, label array, the partition routines and the defaults before a problem.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "state.h"
#include "workarray/partition.h"

namespace korvel {
namespace {

// A refused allocation must leave an empty array behind, with allocated() false and size 0. The
// same object goes through the three refusals and then has to accept a valid size, so a refusal
// may not spoil later use.
TEST(WorkArray, RefusesSizesThatCannotBeHad) {
  WorkArray w;
  for (int64_t n : {int64_t{0}, int64_t{-5}, WorkArray::kMaxCount + 1}) {
    EXPECT_FALSE(w.allocate(n)) << n;
    EXPECT_FALSE(w.allocated());
    EXPECT_EQ(w.size(), 0);
  }
  ASSERT_TRUE(w.allocate(10));
  EXPECT_EQ(w.size(), 10);
}

// Integers are counted from 1 starting at a given double, so integer i from element e lies in
// element e + (i - 1) / 2. With e = 3 and i = 5 that is element 5, first half, which is why
// getInt(5, 1) reads it back.
TEST(WorkArray, IntegerViewsHoldTwoIntegersPerDouble) {
  WorkArray w;
  ASSERT_TRUE(w.allocate(6));
  // The neighbour checks compare with exactly 0.0, so the elements need a known value before the
  // integers go in.
  w.zero(1, 6);
  w.setInt(3, 1, -7);
  w.setInt(3, 2, 123456);
  w.setInt(3, 5, 42);  // integer 5 from element 3 lies in element 5
  EXPECT_EQ(w.getInt(3, 1), -7);
  EXPECT_EQ(w.getInt(3, 2), 123456);
  EXPECT_EQ(w.getInt(5, 1), 42);
  EXPECT_EQ(w[2], 0.0);  // neighbours untouched
  EXPECT_EQ(w[4], 0.0);
}

TEST(LabelArray, TitleTextSpansTenEntries) {
  LabelArray l;
  ASSERT_TRUE(l.allocate(20));
  // The text has 81 characters, so the final Z alone is cut. Ten entries of eight characters hold
  // the rest, entries 5 to 14, and both 4 and 15 must stay blank.
  const std::string text = "A title that is longer than eighty characters so that the end is cut off here!XYZ";
  l.setText80(5, text);
  EXPECT_EQ(l.text80(5), text.substr(0, 80));
  EXPECT_EQ(l[5], "A title ");
  EXPECT_EQ(l[4], "        ");
  EXPECT_EQ(l[15], "        ");
  // Entry 11 is the last place where a title fits in 20 entries. It overwrites entries 11 to 14 of
  // the first title, and the blank padding must remove what stood there.
  l.setText80(11, "short");
  EXPECT_EQ(l.text80(11), "short" + std::string(75, ' '));
}

TEST(LabelArray, EntriesAreBlankUntilWrittenAndKeepTheirPlace) {
  LabelArray l;
  EXPECT_FALSE(l.allocate(0));
  EXPECT_EQ(l.size(), 0);
  ASSERT_TRUE(l.allocate(5096));
  EXPECT_EQ(l.size(), 5096);
  const LabelArray& c = l;
  // never written: blank, whether read through the const or the writing access
  for (int64_t k : {int64_t{1}, int64_t{128}, int64_t{129}, int64_t{4000}, int64_t{5096}}) {
    EXPECT_EQ(c[k], "        ") << k;
    EXPECT_EQ(l[k], "        ") << k;
  }
  // entries on both sides of a chunk border and at the end, each on its own
  const int64_t written[] = {2, 128, 129, 256, 257, 5087, 5096};
  // Each label is padded to the entry width of eight: 1 for the L, then the digits, then 7 minus
  // the number of digits in blanks.
  for (int64_t k : written) l[k] = "L" + std::to_string(k) + std::string(7 - std::to_string(k).size(), ' ');
  // The address is kept to show that references to entries stay valid while other chunks are
  // written. It is not used again once the array has been blanked and reallocated.
  std::string* held = &l[129];
  for (int64_t k : written) EXPECT_EQ(c[k].substr(0, 1 + std::to_string(k).size()), "L" + std::to_string(k)) << k;
  EXPECT_EQ(c[127], "        ");
  EXPECT_EQ(c[258], "        ");
  // The title fills entries 5087 to 5096, ending exactly at the last entry, so it replaces the
  // labels written to both of those.
  l.setText80(5087, "title at the end");
  EXPECT_EQ(c.text80(5087), "title at the end" + std::string(64, ' '));
  // a later write in another chunk moves nothing
  l[3000] = "ELSEWHER";
  EXPECT_EQ(held, &l[129]);
  EXPECT_EQ(*held, "L129    ");
  l.blank();
  for (int64_t k : written) EXPECT_EQ(c[k], "        ") << k;
  // Allocating again without a release replaces the old size, and the entries of the new array
  // read as blank.
  ASSERT_TRUE(l.allocate(300));
  EXPECT_EQ(l.size(), 300);
  EXPECT_EQ(c[129], "        ");
  l.release();
  EXPECT_EQ(l.size(), 0);
}

// A positive size n gives the slot the current position k and advances k by n: k = 10, n = 5
// yields slot 10 and k = 15. A size of 0 stores 0 as the mark of absence and leaves k alone.
TEST(Partition, AllsubPlacesOrMarksAbsent) {
  struct Case {
    int k, n, expectK, expectSlot;
  } cases[] = {{10, 5, 15, 10}, {10, 0, 10, 0}, {1, 1, 2, 1}};
  for (const auto& c : cases) {
    int k = c.k;
    // Starting from 99 makes it visible that allsub really stores the 0 for an absent item.
    int32_t s = 99;
    allsub(k, c.n, s);
    EXPECT_EQ(k, c.expectK);
    EXPECT_EQ(s, c.expectSlot);
  }
}

TEST(Partition, AllcteUsesDimensionCodesOnly) {
  Dim d;
  d.slot(slot::IP) = 4;    // code 1
  d.slot(slot::M) = 3;     // code 5
  d.slot(27) = 1;          // size IP
  d.slot(28) = 0;          // absent code: left alone
  d.slot(29) = -1;         // negative: left alone
  d.slot(30) = 5;          // size M
  int k = 100;
  // On entry the slots hold dimension codes, on return offsets. Slot 27 gets 100 and uses IP = 4
  // places, slot 30 then gets 104 and uses M = 3, which leaves k at 107.
  allcte(d, k, 27, 30);
  EXPECT_EQ(d.slot(27), 100);
  EXPECT_EQ(d.slot(28), 0);
  EXPECT_EQ(d.slot(29), -1);
  EXPECT_EQ(d.slot(30), 104);
  EXPECT_EQ(k, 107);
  allcte(d, k, 30, 29);  // empty range
  EXPECT_EQ(k, 107);
}

// Models of testdata/partition/expected.txt (computed by make_expected.py from the table).
TEST(Partition, AlloMatchesIndependentTable) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/partition/expected.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  int cases = 0;
  // State, k, kilo and name live across lines of the fixture: an "in" line computes a layout, and
  // the check lines after it compare against that layout until the next "in" line.
  State st;
  int64_t k = 0;
  int kilo = 0;
  std::string name;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string tag;
    is >> tag;
    if (tag == "case") {
      is >> name;
    } else if (tag == "in") {
      int ip, iq, m, n, ng, noi, lw1, ncon, nth, nap;
      is >> ip >> iq >> m >> n >> ng >> noi >> lw1 >> ncon >> nth >> nap;
      int a, b, c, d, e, f;
      // The defaults have to be set before the values of the case are stored, since comini would
      // overwrite them, and it also clears what the previous case left in the shared State.
      comini(st, a, b, c, d, e, f, st.labels, 1);
      st.dim.slot(slot::IP) = ip;
      st.dim.slot(slot::IQ) = iq;
      st.dim.slot(slot::M) = m;
      st.dim.slot(slot::N) = n;
      st.dim.slot(slot::NG) = ng;
      st.dim.slot(slot::NOI) = noi;
      for (int i = 1; i <= 12; ++i) is >> st.dim.mpat(i);
      st.lw.w(1) = lw1;
      st.constr.ncon() = ncon;
      st.constr.nth() = nth;
      st.constr.nap() = nap;
      k = 0;
      kilo = 0;
      allo(st, k, kilo);
      ++cases;
    } else if (tag == "k") {
      int64_t v;
      is >> v;
      EXPECT_EQ(k, v) << name;
    } else if (tag == "kilo") {
      int v;
      is >> v;
      EXPECT_EQ(kilo, v) << name;
    } else if (tag == "ithka") {
      int v;
      is >> v;
      EXPECT_EQ(st.constr.ithka(), v) << name;
    } else if (tag == "slot") {
      int s, v;
      is >> s >> v;
      EXPECT_EQ(st.dim.slot(s), v) << name << " slot " << s;
    } else if (tag == "means") {
      int w, v;
      is >> w >> v;
      EXPECT_EQ(st.means.w(w), v) << name << " means word " << w;
    } else if (tag == "desc") {
      int m, w, v;
      is >> m >> w >> v;
      EXPECT_EQ(st.dim.desc(m, w), v) << name << " descriptor " << m << " word " << w;
    }
  }
  // Without this count, a fixture with no "in" lines would pass without checking a layout.
  EXPECT_EQ(cases, 3);
}

TEST(Partition, EdgeCasesOfTheLayout) {
  State st;
  int a, b, c, d, e, f;
  comini(st, a, b, c, d, e, f, st.labels, 1);
  // no x-variables but ksi-variables: AX, I6, I7 sized from N
  st.dim.slot(slot::IP) = 3;
  // With IQ = 0, N takes its place in the products: IQN = 4 * 4 = 16 and IQM = 4 * 2 = 8.
  st.dim.slot(slot::IQ) = 0;
  st.dim.slot(slot::M) = 2;
  st.dim.slot(slot::N) = 4;
  st.dim.slot(slot::NG) = 1;
  st.dim.slot(slot::NOI) = 5;
  // An absent BE adds no term to the NPAR sum below, which comes to 54. Symmetric matrices count
  // there in packed form, n(n + 1) / 2 elements: 10 for PH with N = 4, 3 for PS with M = 2, 6 for
  // TE with IP = 3.
  st.dim.mpat(mat::BE) = -1;  // BE not in the model
  int64_t k = 0;
  int kilo = 0;
  allo(st, k, kilo);
  EXPECT_EQ(st.dim.slot(slot::IQN), 16);
  EXPECT_EQ(st.dim.slot(slot::IQM), 8);
  EXPECT_EQ(st.dim.slot(slot::I6) - st.dim.slot(slot::I5), st.dim.slot(slot::IPN));
  EXPECT_EQ(st.dim.slot(slot::I7) - st.dim.slot(slot::I6), 8);   // IQM
  EXPECT_EQ(st.dim.slot(slot::I8) - st.dim.slot(slot::I7), 16);  // IQN
  EXPECT_EQ(st.dim.slot(slot::B), 0);                           // absent matrix
  EXPECT_EQ(st.dim.slot(slot::TD), 0);                          // never stored
  // NPAR = M2 + M + LY(6) + LX(16) + GA(8) + PH(10) + PS(3) + TE(6)
  EXPECT_EQ(st.dim.slot(slot::NPAR), 3 + 2 + 6 + 16 + 8 + 10 + 3 + 6);
  // no mean vectors: /MEANS/ all 0, the constraint area still follows TE
  for (int w = 1; w <= 6; ++w) EXPECT_EQ(st.means.w(w), 0);
  EXPECT_EQ(st.constr.ithka(), st.dim.slot(slot::TE) + st.dim.slot(slot::PPQ2) + 3 + 2 +
                                   st.dim.slot(slot::NPRG));

  // PHID always gets an offset, also without ksi-variables
  comini(st, a, b, c, d, e, f, st.labels, 1);
  st.dim.slot(slot::IP) = 2;
  st.dim.slot(slot::M) = 1;
  st.dim.slot(slot::NG) = 1;
  allo(st, k, kilo);
  // A slot of 0 means absent, as for B above, so PHID must be positive even though it merely
  // shares the offset of CD here.
  EXPECT_GT(st.dim.slot(slot::PHID), 0);
  EXPECT_EQ(st.dim.slot(slot::PHID), st.dim.slot(slot::CD));
}

TEST(Partition, SizesBeyondThirtyTwoBitsDoNotWrap) {
  State st;
  int a, b, c, d, e, f;
  comini(st, a, b, c, d, e, f, st.labels, 1);
  // A packed symmetric matrix over all 60000 variables has 60000 * 60001 / 2 = 1800030000
  // elements, which still fits a 32-bit integer, but two of them do not. A wrapped total could
  // look small enough to allocate, hence the 64-bit k.
  st.dim.slot(slot::IP) = 30000;
  st.dim.slot(slot::IQ) = 30000;
  st.dim.slot(slot::M) = 10;
  st.dim.slot(slot::N) = 10;
  st.dim.slot(slot::NG) = 1;
  st.dim.slot(slot::NOI) = 100;
  int64_t k = 0;
  int kilo = 0;
  allo(st, k, kilo);
  EXPECT_GT(k, WorkArray::kMaxCount);  // the work array can never hold it
}

TEST(Partition, MsfWorkCountClosedForm) {
  Dim d;
  d.slot(slot::NOI) = 10;   // NOI2 = 55
  // The count starts from the given 100. NOI2 is derived from NOI as 10 * 11 / 2, while 36 and 21
  // are the full and packed sizes of order 6. The first argument of the maximum wins, 220 against
  // 175, and the total is 462.
  d.slot(slot::PPQ2) = 6;   // 36 and 21
  // max(4*55, 2*10*6 + 55) = 220
  EXPECT_EQ(msfWorkCount(d, 100), 100 + 220 + 55 + 36 + 21 + 30);
}

TEST(Comini, SetsTheDefaultsBeforeAProblem) {
  State st;
  ASSERT_TRUE(st.labels.allocate(30));
  // Labels, counters and arguments are filled with values other than the defaults first, so that a
  // value comini fails to set would show. Blanking starts at the position passed, 21, and entry 20
  // must survive.
  for (int64_t i = 1; i <= 30; ++i) st.labels[i] = "XXXXXXXX";
  st.mlmiss.pass() = 2;
  st.outp.w(9) = 4;
  int a = 9, b = 9, c = 9, d = 9, e = 9, f = 9;
  comini(st, a, b, c, d, e, f, st.labels, 21);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c + d + e + f, 0);
  for (int64_t i = 21; i <= 30; ++i) EXPECT_EQ(st.labels[i], "        ");
  EXPECT_EQ(st.labels[20], "XXXXXXXX");

  const Dim& dim = st.dim;
  EXPECT_EQ(dim.slot(slot::NOBS), -999);
  EXPECT_EQ(dim.slot(slot::MA), 2);
  EXPECT_EQ(dim.slot(slot::ND), 2);
  EXPECT_EQ(dim.slot(slot::LTT), 1);
  EXPECT_EQ(dim.slot(slot::LUN), 5);
  EXPECT_EQ(dim.slot(slot::ILO), 49);
  EXPECT_EQ(dim.slot(slot::E), 46);
  // The value -1 marks a matrix that is not in the model, so the last four are absent by default.
  // mpat counts from 1, the array here from 0.
  const int mpat[12] = {0, 0, 0, 1, 1, 2, 2, 2, -1, -1, -1, -1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(dim.mpat(i + 1), mpat[i]);
  const int forms[8] = {3, 3, 3, 3, 3, 2, 2, 2};
  // The eight form slots lie one after another from FLY, and this loop depends on that order.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dim.slot(slot::FLY + i), forms[i]);
  EXPECT_EQ(dim.desc(mat::TE, 1), 40);  // IPPQ
  EXPECT_EQ(dim.desc(mat::PH, 4), 15);
  EXPECT_EQ(dim.desc(mat::TD, 9), 0);

  EXPECT_EQ(st.outp.w(7), 2);
  EXPECT_EQ(st.outp.ime(), 0);
  EXPECT_EQ(st.conv.w(5), -1);
  EXPECT_EQ(st.conv.w(6), 50);
  EXPECT_EQ(st.conv.w(7), 20);
  EXPECT_DOUBLE_EQ(st.conv.ep, 1.0e-6);
  EXPECT_DOUBLE_EQ(st.form.constant, 0.001);
  EXPECT_EQ(st.form.w(8), 3);
  EXPECT_EQ(st.fittab.w(1), -1);
  EXPECT_EQ(st.streams.w(1), 1);
  EXPECT_EQ(st.mlmiss.pass(), 2);  // a pass under way is kept
  EXPECT_EQ(st.mlab.names[6], "THETA-EPS   ");
  EXPECT_EQ(st.mlab.names[7], "THETA-DELTA ");
  EXPECT_EQ(st.kfix.w(7), 40);
  EXPECT_EQ(st.kfix.w(24), 6);
  // path-diagram settings: |z(0.025)| and z(0.0025)^2 (python statistics.NormalDist)
  EXPECT_NEAR(st.ppath.values[4], 1.959963984540054, 1e-6);
  // Squaring multiplies an error in z by about 2 * 2.807 = 5.6, so the tolerance is wider than for
  // the plain quantile.
  EXPECT_NEAR(st.ppath.values[5], 2.807033768343804 * 2.807033768343804, 1e-5);
  EXPECT_FLOAT_EQ(st.xtime.limit, 172800.0f);
}

TEST(Gauinv, MatchesTheNormalQuantile) {
  // quantiles from python3: statistics.NormalDist().inv_cdf(p)
  const struct {
    double p, z;
  } cases[] = {{1e-6, -4.753424308822899}, {0.001, -3.090232306167813},
               {0.025, -1.9599639845400538}, {0.3, -0.5244005127080407},
               {0.5, 0.0}, {0.975, 1.9599639845400536}, {0.999, 3.090232306167813}};
  for (const auto& c : cases) EXPECT_NEAR(gauinv(c.p), c.z, 5e-8) << c.p;
  // Far out in the tails the result is a fixed limit of 9 in size, not a quantile: the true value
  // for 1e-10 is about -6.4, and for 1 it is infinite. At 1e-6 the quantile is still computed.
  EXPECT_EQ(gauinv(1e-10), -9.0);
  EXPECT_EQ(gauinv(1.0), 9.0);
}

}  // namespace
}  // namespace korvel
