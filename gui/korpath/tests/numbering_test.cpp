// The numbering of the model's set-up against the one-record-at-a-time routines it replaced:
// a copy of those routines is kept here as the reference, and both run on many random models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "korpath/korstruct.h"
#include "place_model.h"

namespace korpath {
namespace {

// ---------------------------------------------------------------- reference routines

int Used(const CKorstruct& km, int atLeast) {
  const int used = std::max(km.m_nGroups * km.m_nParamsPerGroup, atLeast + 1);
  // The end of the scan covers the records of all groups, stretched to take in record atLeast and
  // cut to the array. Passing -1 asks for the groups' records alone.
  return std::min(used, km.m_params.GetSize());
}

bool Valid(const CKorstruct& km, int idx) { return idx >= 0 && idx < km.m_params.GetSize(); }

int RefFixParam(CKorstruct& km, int idx);
int RefSetParamEqual(CKorstruct& km, int src, int dst);
// RefSetParamEqual calls this one before its definition, so the declaration has to stand ahead of
// both.
int RefRenumberParams(CKorstruct& km);

// Gives record idx a free number of its own, placed by record order: one more than the highest
// number before it, with higher numbers after it moved up. Freeing the second record of 1 0 1 2
// finds m = 1, so it gets 2 and the last 2 becomes 3, giving 1 2 1 3; the later 1 is not above m
// and stays. Returns 0 for an index outside the array, else 1.
int RefFreeParam(CKorstruct& km, int idx) {
  if (!Valid(km, idx)) return 0;
  const int end = Used(km, idx);
  int32_t m = 0;
  for (int i = 0; i < idx; ++i) m = std::max(m, km.m_params[static_cast<size_t>(i)].nNumber);
  if (m < 0) m = 0;
  PARAMSTRUCT& p = km.m_params[static_cast<size_t>(idx)];
  const int32_t n = p.nNumber;
  // Only records after idx are moved; those before it are at most m by the way m was found.
  const auto shiftLater = [&](int32_t above) {
    for (int i = idx + 1; i < end; ++i) {
      int32_t& k = km.m_params[static_cast<size_t>(i)].nNumber;
      if (k > above) ++k;
    }
  };
  if (n == 0) {
    p.nNumber = m + 1;
    shiftLater(m);
    ++km.m_nFreeParams;
  } else if (n > 0) {
    // A positive number shared with another record is split off; one that nobody shares is left
    // alone, and the count with it.
    bool earlier = false, later = false;
    for (int i = 0; i < idx; ++i) earlier = earlier || km.m_params[static_cast<size_t>(i)].nNumber == n;
    for (int i = idx + 1; i < end; ++i) later = later || km.m_params[static_cast<size_t>(i)].nNumber == n;
    if (earlier) {
      p.nNumber = m + 1;
      shiftLater(m);
      ++km.m_nFreeParams;
    } else if (later) {
      // With sharers only behind it, the record keeps its number and the sharers move on. In 1 2 2
      // 3, freeing the second record has m = 1, so the later 2 and 3 become 3 and 4, giving 1 2 3
      // 4.
      shiftLater(m);
      p.nNumber = n;
      ++km.m_nFreeParams;
    }
  }
  // The expected change is added on each valid call, even when the number did not move. A caller
  // that wants a definite value must therefore set it after the call.
  p.dValue += p.dChange;
  return 1;
}

// Takes record idx out of the free parameters but leaves its dValue to the caller. A record
// already at 0 is not touched.
int RefFixParam(CKorstruct& km, int idx) {
  if (!Valid(km, idx)) return 0;
  const int end = Used(km, idx);
  PARAMSTRUCT& p = km.m_params[static_cast<size_t>(idx)];
  const int32_t n = p.nNumber;
  if (n < 0) {
    --km.m_nFreeParams;
  } else if (n > 0) {
    p.nNumber = 0;
    bool still = false;
    for (int i = 0; i < end && !still; ++i) still = km.m_params[static_cast<size_t>(i)].nNumber == n;
    // The number disappears only when its last holder is fixed. Then all higher numbers, before
    // and after idx, drop by one: fixing the first record of 2 1 3 gives 0 1 2.
    if (!still) {
      for (int i = 0; i < end; ++i) {
        int32_t& k = km.m_params[static_cast<size_t>(i)].nNumber;
        if (k > n) --k;
      }
      --km.m_nFreeParams;
    }
  }
  return 1;
}

// Ties dst to src, so that both end with one number and src's value. Sharers of dst's former
// number are drawn into the tie, which may lower src's own number.
int RefSetParamEqual(CKorstruct& km, int src, int dst) {
  if (!Valid(km, src) || !Valid(km, dst)) return 0;
  const int end = Used(km, std::max(src, dst));
  PARAMSTRUCT& s = km.m_params[static_cast<size_t>(src)];
  PARAMSTRUCT& d = km.m_params[static_cast<size_t>(dst)];
  // An existing tie is left as it is and no value is copied; RefApplyMode copies the value itself
  // where it needs it.
  if (s.nNumber > 0 && d.nNumber == s.nNumber) return 1;
  // Being equal to a fixed record means being fixed at the same value.
  if (s.nNumber == 0) {
    RefFixParam(km, dst);
    d.dValue = s.dValue;
    return 1;
  }
  int counted = 0;
  const int32_t dn = d.nNumber;
  if (dn > 0) {
    for (int i = 0; i < end; ++i) {
      if (i == dst) continue;
      PARAMSTRUCT& r = km.m_params[static_cast<size_t>(i)];
      if (r.nNumber != dn) continue;
      // The lower of the two numbers survives. In 1 2 2 3 with src the first record and dst the
      // second, 2 is above 1, so the third record takes 1; dst follows below, and renumbering
      // turns 1 1 1 3 into 1 1 1 2.
      if (dn <= s.nNumber) s.nNumber = dn;
      else r.nNumber = s.nNumber;
      r.dValue = s.dValue;
      ++counted;
    }
    // Without sharers, dst's old number falls away and the gap is closed here, with no full
    // renumbering.
    if (counted == 0) {
      for (int i = dst + 1; i < end; ++i) {
        int32_t& k = km.m_params[static_cast<size_t>(i)].nNumber;
        if (k > dn) --k;
      }
      --km.m_nFreeParams;
    }
  }
  // s is a reference, so this reads src's number after the shift above. With 1 2 3, src the third
  // record and dst the first, the later numbers become 1 and 2, and dst takes 2 rather than 3: the
  // result is 2 1 2.
  d.nNumber = s.nNumber;
  d.dValue = s.dValue;
  if (counted > 0) RefRenumberParams(km);
  return 1;
}

// Numbers the positive records 1, 2, 3 and so on in order of first appearance, keeping ties, and
// sets the free count to the last number given. Zeros and small negative numbers pass through
// unchanged.
int RefRenumberParams(CKorstruct& km) {
  const int end = Used(km, -1);
  int32_t k = 0;
  for (int i = 0; i < end; ++i) {
    PARAMSTRUCT& p = km.m_params[static_cast<size_t>(i)];
    if (p.nNumber <= 0) continue;
    ++k;
    const int32_t old = p.nNumber;
    bool shared = false;
    for (int j = i + 1; j < end; ++j) {
      PARAMSTRUCT& q = km.m_params[static_cast<size_t>(j)];
      if (q.nNumber == old) {
        // Later sharers get a negative mark that encodes the index i of the first holder. The
        // outer loop skips them from then on, and the mark cannot be mistaken for a new number
        // already handed out.
        q.nNumber = -(kEndogenous + i);
        shared = true;
      }
    }
    // MI and change are cleared for a number held by one record only; tied records keep theirs.
    if (!shared) {
      p.dMI = 0.0;
      p.dChange = 0.0;
    }
    p.nNumber = k;
  }
  for (int i = 0; i < end; ++i) {
    PARAMSTRUCT& p = km.m_params[static_cast<size_t>(i)];
    // Decodes the mark back to the first holder's index. Going upwards, a holder that comes
    // earlier already has its final number when its sharers read it.
    if (p.nNumber < -(kEndogenous - 1)) p.nNumber = km.m_params[static_cast<size_t>(-p.nNumber - kEndogenous)].nNumber;
  }
  km.m_nFreeParams = k;
  return 1;
}

// Applies the group's mode for matrix m to one record. Modes 2 to 5 refer to the same cell in the
// first group and so do nothing in that group itself.
int RefApplyMode(CKorstruct& km, int g, int m, int idx) {
  if (!Valid(km, idx) || g < 0 || g >= km.m_groups.GetSize() || m < 0 || m > 12) return 0;
  const int mode = km.m_groups[static_cast<size_t>(g)].mode[m];
  // Groups have identical layouts, so going back g blocks of records gives the same cell in the
  // first group.
  const int i1 = idx - g * km.m_nParamsPerGroup;
  const auto value = [&](int i) -> double& { return km.m_params[static_cast<size_t>(i)].dValue; };
  // the partners of group 1's record in group g
  const auto tiePartners = [&](int32_t k1, bool copyValue) {
    // The search covers all of the first group's records, not just matrix m, because a tie may
    // join cells of different matrices.
    const int base = km.GetMatrixBase(0, 0);
    for (int j = base; j < base + km.m_nParamsPerGroup; ++j) {
      if (j == i1 || km.m_params[static_cast<size_t>(j)].nNumber != k1) continue;
      const int there = j + g * km.m_nParamsPerGroup;
      // The partner is tied to the record just freed, not to the first group's record. When the
      // partner's own turn comes, freeing splits it off again and this loop ties it back.
      RefSetParamEqual(km, idx, there);
      if (copyValue) value(there) = value(i1);
    }
  };
  switch (mode) {
    case 0:
      RefFixParam(km, idx);
      value(idx) = 0.0;
      break;
    case 1:
      RefFreeParam(km, idx);
      // The zero has to follow the call, since freeing adds dChange to the value.
      value(idx) = 0.0;
      break;
    case 2:
      if (g > 0) RefSetParamEqual(km, i1, idx);
      break;
    case 3:
    case 5: {
      if (g == 0) break;
      // Freeing idx moves only the numbers behind it, and i1 lies before idx when g is above 0, so
      // k1 still matches the first group's numbers after the free call.
      const int32_t k1 = km.m_params[static_cast<size_t>(i1)].nNumber;
      const bool withValue = mode == 5;
      if (k1 == 0) {
        RefFixParam(km, idx);
        value(idx) = withValue ? value(i1) : 0.0;
      } else if (k1 > 0) {
        // The record gets a number of its own, unlike in mode 2; only the pattern of fixed, free
        // and tied cells is taken over, and in mode 5 the values too.
        RefFreeParam(km, idx);
        value(idx) = withValue ? value(i1) : 0.0;
        tiePartners(k1, withValue);
      }
      break;
    }
    case 4:
      // Copies the value alone; whether the record is fixed or free stays as it was.
      if (g > 0) value(idx) = value(i1);
      break;
    default:
      break;
  }
  return 1;
}

int RefApplyForms(CKorstruct& km, const int* mask, int bAll) {
  // Groups run upwards because the modes of later groups read the first group's numbers and
  // values, which must be laid out by then.
  for (int g = 0; g < std::min(km.m_nGroups, km.m_groups.GetSize()); ++g) {
    const GROUPSTRUCT& grp = km.m_groups[static_cast<size_t>(g)];
    for (int m = 0; m < kMatrices; ++m) {
      const MATRIXDIM& d = km.m_dim[m];
      if (d.size <= 0) continue;
      // The mask holds 14 entries per group; matrices beyond that are reached only with bAll.
      if (!bAll && (m > 13 || mask == nullptr || mask[g * 14 + m] == 0)) continue;
      const int storage = MatrixStorage(m);
      const int form = m <= 12 ? grp.form[m] : -1;
      for (int r = 0; r < d.rows; ++r) {
        // Symmetric storage has just the lower triangle, r + 1 cells in row r, so 3 rows make 1 +
        // 2 + 3 = 6 records. Storage 2 has one cell per row.
        const int cols = storage == 1 ? r + 1 : (storage == 2 ? 1 : d.cols);
        for (int c = 0; c < cols; ++c) {
          const int idx = km.GetParamIndex(g, m, r, c);
          PARAMSTRUCT& p = km.m_params[static_cast<size_t>(idx)];
          p.nReserved = 0;
          p.nMatrix = m + 1;
          p.nRow = r + 1;
          p.nCol = c + 1;
          // Matrices past the thirteenth have no form or mode: they get their labels, and their
          // number and value stay.
          if (m > 12) continue;
          const auto fixed = [&](double v) {
            RefFixParam(km, idx);
            km.m_params[static_cast<size_t>(idx)].dValue = v;
          };
          // A form outside 0 to 8 leaves number and value alone, as does form 8 for a matrix other
          // than PH.
          switch (form) {
            case 0: fixed(r == c ? 1.0 : 0.0); break;
            case 1:
              if (r == c) RefApplyMode(km, g, m, idx);
              else fixed(0.0);
              break;
            case 2:
            case 5: RefApplyMode(km, g, m, idx); break;
            case 3: fixed(r == c && r < std::min(d.rows, d.cols) ? 1.0 : 0.0); break;
            case 4: fixed(r == c && r >= std::abs(d.rows - d.cols) ? 1.0 : 0.0); break;
            case 6: fixed(0.0); break;
            case 7:
              // Only the cells below the diagonal of BE become free; with 3 rows these are (2,1),
              // (3,1) and (3,2).
              if (m == kBE && c < r) RefFreeParam(km, idx);
              else RefFixParam(km, idx);
              km.m_params[static_cast<size_t>(idx)].dValue = 0.0;
              break;
            case 8:
              if (m == kPH) {
                if (r == c) {
                  fixed(1.0);
                } else {
                  RefFreeParam(km, idx);
                  km.m_params[static_cast<size_t>(idx)].dValue = 0.0;
                }
              }
              break;
            default: break;
          }
        }
      }
    }
  }
  return 1;
}

// ---------------------------------------------------------------- comparison

void ExpectSameRecords(const CKorstruct& a, const CKorstruct& b) {
  // A wrong count does not stop the comparison, so the first differing record is reported as well.
  EXPECT_EQ(a.m_nFreeParams, b.m_nFreeParams);
  ASSERT_EQ(a.m_params.GetSize(), b.m_params.GetSize());
  // The whole array is compared, spare records included, so a write outside the groups' records
  // shows up too. Values must match exactly, without a tolerance. A failed ASSERT ends only this
  // function, which is why the callers test HasFatalFailure.
  for (int i = 0; i < a.m_params.GetSize(); ++i) {
    const PARAMSTRUCT& p = a.m_params[static_cast<size_t>(i)];
    const PARAMSTRUCT& q = b.m_params[static_cast<size_t>(i)];
    SCOPED_TRACE(testing::Message() << "record " << i);
    ASSERT_EQ(p.nNumber, q.nNumber);
    ASSERT_EQ(p.nReserved, q.nReserved);
    ASSERT_EQ(p.nMatrix, q.nMatrix);
    ASSERT_EQ(p.nRow, q.nRow);
    ASSERT_EQ(p.nCol, q.nCol);
    ASSERT_EQ(p.dValue, q.dValue);
    ASSERT_EQ(p.dTValue, q.dTValue);
    ASSERT_EQ(p.dMI, q.dMI);
    ASSERT_EQ(p.dChange, q.dChange);
    ASSERT_EQ(p.dStdValue, q.dStdValue);
  }
}

// A model of random counts and groups with random forms and modes for every group's matrices.
CKorstruct RandomModel(std::mt19937& rng) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  CKorstruct k;
  for (;;) {
    k.m_nGroups = pick(1, 4);
    PlaceModel(k, pick(0, 5), pick(0, 5), pick(0, 4), pick(0, 4), pick(0, 1));
    // Type 0 has no records to number, and the index range in RandomRecords would be empty, so
    // such draws are repeated.
    if (k.m_nModelType != 0) break;
  }
  for (int g = 0; g < k.m_nGroups; ++g)
    for (int m = 0; m < 13; ++m) {
      // About one draw in 13 takes a code outside the handled ones, 9 for a form and 6 for a mode,
      // to reach the branches that change nothing.
      k.m_groups[g].form[m] = static_cast<uint8_t>(pick(0, 12) < 12 ? pick(0, 8) : 9);
      k.m_groups[g].mode[m] = static_cast<uint8_t>(pick(0, 12) < 12 ? pick(0, 5) : 6);
    }
  return k;
}

// Random values, changes and indices on every record; numbers all 0 or, with `numbered`,
// a random state left by single-record edits (shared numbers across groups among them).
void RandomRecords(CKorstruct& k, std::mt19937& rng, bool numbered) {
  std::uniform_real_distribution<double> real(-2.0, 2.0);
  for (PARAMSTRUCT& p : k.m_params) {
    p = PARAMSTRUCT{};
    p.dValue = real(rng);
    p.dChange = real(rng);
    p.dMI = real(rng);
    p.dTValue = real(rng);
    p.dStdValue = real(rng);
    // Setting up a record resets this field to 0, so a 7 left on one side only reveals a record
    // that the other side visited.
    p.nReserved = 7;
  }
  // The count need not agree with the numbers: the edits only add to it or subtract from it, so
  // both sides must carry the same offset along.
  k.m_nFreeParams = std::uniform_int_distribution<int>(0, 3)(rng);
  if (!numbered) return;
  const int used = k.m_nGroups * k.m_nParamsPerGroup;
  std::uniform_int_distribution<int> any(0, used - 1);
  const int edits = used;
  for (int e = 0; e < edits; ++e) {
    // Out of ten draws, four free a record, two fix one, three tie a pair, and one writes a
    // negative number from -4 to -1.
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
      case 0: case 1: case 2: case 3: RefFreeParam(k, any(rng)); break;
      case 4: case 5: RefFixParam(k, any(rng)); break;
      case 6: case 7: case 8: RefSetParamEqual(k, any(rng), any(rng)); break;
      default: k.m_params[static_cast<size_t>(any(rng))].nNumber = -std::uniform_int_distribution<int>(1, 4)(rng);
    }
  }
}

TEST(Numbering, SetUpMatchesTheSingleRecordRoutines) {
  std::mt19937 rng(104);
  int freshRuns = 0, numberedRuns = 0, freed = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const CKorstruct start = [&] {
      CKorstruct k = RandomModel(rng);
      const int kind = trial % 3;
      RandomRecords(k, rng, kind == 2);
      return k;
    }();
    // Cycles of 3 and 4 together bring every kind of start state to both the full and the masked
    // set-up within 12 trials.
    const bool all = trial % 4 != 3;
    std::vector<int> mask(static_cast<size_t>(start.m_nGroups) * 14);
    for (int& m : mask) m = std::uniform_int_distribution<int>(0, 2)(rng) != 0;
    CKorstruct now = start, ref = start;
    // Both sides start from copies of one state and get the same mask, so any difference comes
    // from the numbering.
    now.ApplyForms(mask.data(), all ? 1 : 0);
    RefApplyForms(ref, mask.data(), all ? 1 : 0);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    ExpectSameRecords(now, ref);
    if (HasFatalFailure()) return;
    (trial % 3 == 2 ? numberedRuns : freshRuns)++;
    freed += now.m_nFreeParams;
  }
  // Of 600 trials 400 start unnumbered and 200 numbered. The lower bounds, with the one on freed
  // parameters, keep the test from passing on models where nothing happens.
  EXPECT_GT(freshRuns, 350);
  EXPECT_GT(numberedRuns, 150);
  EXPECT_GT(freed, 2000);
}

// InitModel lays out records of a fresh layout with the default forms (modes copied or not).
TEST(Numbering, InitModelMatchesTheSingleRecordRoutines) {
  std::mt19937 rng(7);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int trial = 0; trial < 200; ++trial) {
    CKorstruct k = RandomModel(rng);
    // The old numbers and values are there to be wiped: none may survive in the records that
    // InitModel lays out.
    RandomRecords(k, rng, true);
    const int copyModes = pick(0, 1);
    CKorstruct ref = k;
    k.InitModel(copyModes);
    // The cleared stretch is one group longer than the model, so the array must hold that many
    // records. Those beyond it keep their random contents and must come out unchanged.
    const int spare = ref.m_nParamsPerGroup * (ref.m_nGroups + 1);
    std::fill(ref.m_params.begin(), ref.m_params.begin() + spare, PARAMSTRUCT{});
    ref.m_nFreeParams = 0;
    // The forms and modes have to be set before they are applied, as RefApplyForms reads them from
    // the groups.
    ref.SetDefaultForms(copyModes);
    RefApplyForms(ref, nullptr, 1);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    ExpectSameRecords(k, ref);
    if (HasFatalFailure()) return;
  }
}

TEST(Numbering, RenumberMatchesTheSingleRecordRoutine) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> real(-2.0, 2.0);
  for (int trial = 0; trial < 600; ++trial) {
    CKorstruct k;
    k.m_nGroups = 1 + trial % 3;
    PlaceModel(k, 1 + trial % 4, trial % 3, 1 + trial % 2, trial % 2);
    // A range of 1 makes all positive numbers one tie, while 40 leaves many records on their own,
    // so both the shared and the unshared case occur.
    const int range = 1 + trial % 40;
    for (PARAMSTRUCT& p : k.m_params) {
      const int r = std::uniform_int_distribution<int>(0, 9)(rng);
      p.nNumber = r < 3 ? 0 : (r == 3 ? -std::uniform_int_distribution<int>(1, 5)(rng)
                                      : std::uniform_int_distribution<int>(1, range)(rng));
      p.dMI = real(rng);
      p.dChange = real(rng);
    }
    // a mark as the renumbering leaves one in passing, here already present
    if (trial % 5 == 0) k.m_params[1].nNumber = -(kEndogenous + trial % 7);
    CKorstruct ref = k;
    k.RenumberParams();
    RefRenumberParams(ref);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    ExpectSameRecords(k, ref);
    if (HasFatalFailure()) return;
  }
}

// Marks read from a file that name no record are left as they are.
TEST(Numbering, RenumberLeavesMarksOfNoRecord) {
  CKorstruct k;
  PlaceModel(k, 4, 0, 1, 0);
  const int size = k.m_params.GetSize();
  for (PARAMSTRUCT& p : k.m_params) p = PARAMSTRUCT{};
  // The second number has no positive counterpart in 32 bits, and the third names the record just
  // past the end; both must stay. The last one names the fourth record, itself tied to the first,
  // and so must end at 1 like both of them.
  const int32_t start[5] = {4, INT32_MIN, -(kEndogenous + size), 4, -(kEndogenous + 3)};
  for (int i = 0; i < 5; ++i) k.m_params[i].nNumber = start[i];
  k.RenumberParams();
  const int32_t expected[5] = {1, INT32_MIN, -(kEndogenous + size), 1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(k.m_params[i].nNumber, expected[i]) << i;
  EXPECT_EQ(k.m_nFreeParams, 1);
}

// The set-up of large models: every record numbered free in several groups, and the default
// set-up of a model of 300 observed variables in ten groups.
TEST(Numbering, LargeModelsSetUp) {
  CKorstruct k;
  k.m_nGroups = 3;
  PlaceModel(k, 150, 150, 10, 10);
  for (int g = 0; g < k.m_nGroups; ++g)
    for (int m = 0; m < 13; ++m) {
      k.m_groups[g].form[m] = 2;
      // In the later groups even matrix indices get 2 and odd ones 2 + 3 = 5.
      k.m_groups[g].mode[m] = g == 0 ? 1 : 2 + m % 2 * 3;  // FR, then IN and PS
    }
  for (PARAMSTRUCT& p : k.m_params) p = PARAMSTRUCT{};
  k.m_nFreeParams = 0;
  k.ApplyForms(nullptr, 1);
  const int perGroup = k.m_nParamsPerGroup;
  ASSERT_GT(perGroup, 20000);
  // group 1's records of matrices 1 to 13 free, and in the others those of the PS matrices
  int expected = k.GetMatrixBase(0, 13);
  for (int m = 1; m < 13; m += 2) expected += (k.m_nGroups - 1) * k.m_dim[m].size;
  EXPECT_EQ(k.m_nFreeParams, expected);
  // The last TE record, whose matrix is under IN in the later groups, must have one number in all
  // three.
  const int lastTd = k.GetParamIndex(0, kTE, 149, 149);
  EXPECT_EQ(k.m_params[lastTd + perGroup].nNumber, k.m_params[lastTd].nNumber);
  EXPECT_EQ(k.m_params[lastTd + 2 * perGroup].nNumber, k.m_params[lastTd].nNumber);

  CKorstruct big;
  big.m_nGroups = 10;
  PlaceModel(big, 150, 150, 10, 10);
  EXPECT_GT(big.m_nFreeParams, 1000);
  big.RenumberParams();
  EXPECT_GT(big.m_nFreeParams, 1000);
}

// A dialog's fixing and freeing of many records at once (EditParams) gives the numbers of the
// single-record calls on random numbered models; every TD and TE record of a model of 150 + 150
// variables in three groups fixed and freed again.
TEST(Numbering, RecordEditsMatchTheSingleRecordRoutines) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 300; ++trial) {
    CKorstruct k = RandomModel(rng);
    RandomRecords(k, rng, trial % 5 != 0);
    const int used = k.m_nGroups * k.m_nParamsPerGroup;
    std::vector<CKorstruct::ParamEdit> edits;
    // Indices are drawn with repeats, so a record may be edited several times and the order of the
    // edits counts; an empty list occurs as well.
    const int count = std::uniform_int_distribution<int>(0, used)(rng);
    for (int e = 0; e < count; ++e)
      edits.push_back({std::uniform_int_distribution<int>(0, used - 1)(rng), std::uniform_int_distribution<int>(0, 2)(rng) != 0,
                       std::uniform_real_distribution<double>(-1.0, 1.0)(rng)});
    // The sort may put edits of one record in either order, which does no harm because both sides
    // run the same sorted list.
    if (trial % 3 == 0) std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.idx < b.idx; });
    CKorstruct ref = k;
    k.EditParams(edits);
    for (const CKorstruct::ParamEdit& e : edits) {
      if (e.bFree) RefFreeParam(ref, e.idx);
      else RefFixParam(ref, e.idx);
      // Written after the call, since freeing would otherwise add dChange to it.
      ref.m_params[static_cast<size_t>(e.idx)].dValue = e.value;
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    ExpectSameRecords(k, ref);
    if (HasFatalFailure()) return;
  }

  CKorstruct big;
  big.m_nGroups = 3;
  PlaceModel(big, 150, 150, 4, 4);
  // Fixing comes first, so that the second pass frees records that all stand at 0.
  for (bool free : {false, true}) {
    std::vector<CKorstruct::ParamEdit> edits;
    for (int g = 0; g < 3; ++g)
      for (int m : {kTE, kTD})
        for (int i = 0; i < big.m_dim[m].size; ++i) edits.push_back({big.GetMatrixBase(g, m) + i, free, 0.5});
    big.EditParams(edits);
  }
  const int te = big.GetParamIndex(2, kTE, 149, 3);
  EXPECT_GT(big.m_params[te].nNumber, 0);
  EXPECT_EQ(big.m_params[te].dValue, 0.5);
  // TD has 150 * 151 / 2 = 11325 records and TE as many, so the edits alone account for 6 * 11325
  // = 67950 numbers; the rest of the model must add at least one.
  EXPECT_GT(big.m_nFreeParams, 6 * big.m_dim[kTD].size);
}

// The Model Parameters dialog applied again and again to a numbered model of three groups
// whose later groups are equal to the first (IN): the first group's loadings freed again
// (their partners follow), a later group's error variances freed and made equal again, a
// group's PHI under PS (its ties carried over), the first group's TE fixed. A model of 12 + 12
// variables takes the numbers of the single-record routines at every step; one of 150 + 150
// takes every step.
TEST(Numbering, NumberedModelsApply) {
  struct Step {
    int group, matrix, form, mode;
  };
  // A matrix of -1 stands for all thirteen and a form of -1 keeps the form in place. The order
  // matters: the first group's loadings are freed a second time only after both later groups were
  // made equal to it.
  const Step steps[] = {{0, kLX, 2, 1}, {1, -1, -1, 2}, {2, -1, -1, 2}, {0, kLX, 2, 1}, {1, kTD, 1, 1},
                        {2, kPH, 5, 5},  {1, kTD, 1, 2},  {0, kTE, 1, 0},  {0, kLY, 2, 1}, {1, kPH, 5, 3},
                        {0, kTD, 1, 1}};
  for (int size : {12, 150}) {
    SCOPED_TRACE(size);
    CKorstruct k;
    k.m_nGroups = 3;
    PlaceModel(k, size, size, 4, 4);
    // a tie in the first group's PHI, to be carried into the PS group
    k.SetParamEqual(k.GetParamIndex(0, kPH, 0, 0), k.GetParamIndex(0, kPH, 2, 2));
    for (const Step& st : steps) {
      std::vector<int> mask(static_cast<size_t>(k.m_nGroups) * 14, 0);
      for (int m = 0; m < 13; ++m) {
        if (st.matrix >= 0 && m != st.matrix) continue;
        GROUPSTRUCT& grp = k.m_groups[st.group];
        if (st.form >= 0) grp.form[m] = static_cast<uint8_t>(st.form);
        grp.mode[m] = static_cast<uint8_t>(st.mode);
        mask[static_cast<size_t>(st.group * 14 + m)] = 1;
      }
      // The copy is taken after the new forms and modes are entered and before they are applied.
      // The large model goes without it, because the reference scans the records anew for each
      // cell, and a group there has more than 20000.
      CKorstruct ref = size <= 12 ? k : CKorstruct();
      k.ApplyForms(mask.data(), 0);
      SCOPED_TRACE(testing::Message() << "step " << st.group << " " << st.matrix << " " << st.mode);
      if (size <= 12) {
        RefApplyForms(ref, mask.data(), 0);
        ExpectSameRecords(k, ref);
        if (HasFatalFailure()) return;
      }
    }
    // loadings and error variances free in every group, TE fixed
    const int lx = k.GetParamIndex(0, kLX, 1, 0), td = k.GetParamIndex(0, kTD, 1, 1);
    const int per = k.m_nParamsPerGroup;
    // Only being free is checked, not being equal: freeing a first group's record that has later
    // sharers moves those to another number.
    for (int g = 0; g < 3; ++g) EXPECT_GT(k.m_params[lx + g * per].nNumber, 0) << g;
    for (int g = 0; g < 3; ++g) EXPECT_GT(k.m_params[td + g * per].nNumber, 0) << g;
    EXPECT_EQ(k.m_params[k.GetParamIndex(0, kTE, 1, 1)].nNumber, 0);
    // The first group's loadings alone make size * 4 free parameters, one for each x-variable and
    // ksi.
    EXPECT_GT(k.m_nFreeParams, size * 4);
    if (size > 12) {
      EXPECT_GT(per, 20000);
    }
  }
}

}  // namespace
}  // namespace korpath
