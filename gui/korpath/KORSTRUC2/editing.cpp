// Editing operations on the model: variables into and out of the model, parameters fixed,
// freed and equated, records laid out from the matrix forms and modes, free parameters
// renumbered, and the change flags of the three representations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <unordered_map>
#include <vector>

#include "korpath/korstruct.h"
#include "text.h"

namespace korpath {

// Records taking part in numbering: those of the groups, or up to idx when an operation
// addresses the spare group.
int CKorstruct::UsedParams(int atLeast) const {
  const int used = std::max(m_nGroups * m_nParamsPerGroup, atLeast + 1);
  return std::min(used, m_params.GetSize());
}

int CKorstruct::ParamsInModel() const { return UsedParams(-1); }

bool CKorstruct::ValidParam(int idx) const { return idx >= 0 && idx < m_params.GetSize(); }

// ---------------------------------------------------------------- variable edits

int CKorstruct::AddVar(int i, int bLatent) {
  VARSTRUCT* v = GetVar(i, bLatent);
  if (v != nullptr && v->nOrder < 0) {
    int32_t& exo = bLatent ? m_nNK : m_nNX;
    int32_t& endo = bLatent ? m_nNE : m_nNY;
    if (v->nOrder == kOutEndogenous) v->nOrder = kEndogenous + endo++;
    else v->nOrder = exo++;
  }
  return InitModel(0);
}

namespace {

// Variables of `a` above position p of one kind (base 0 or kEndogenous) move down one.
void CloseGap(CVarArray& a, int32_t base, int32_t p) {
  for (VARSTRUCT& w : a) {
    if (w.nOrder < 0) continue;
    const bool endo = w.nOrder >= kEndogenous;
    if (endo != (base == kEndogenous)) continue;
    if (w.nOrder - base > p) --w.nOrder;
  }
}

}  // namespace

int CKorstruct::RemoveVar(int i, int bLatent) {
  VARSTRUCT* v = GetVar(i, bLatent);
  if (v != nullptr && v->nOrder >= 0) {
    CVarArray& a = bLatent ? m_latent : m_observed;
    int32_t& exo = bLatent ? m_nNK : m_nNX;
    int32_t& endo = bLatent ? m_nNE : m_nNY;
    if (v->nOrder >= kEndogenous) {
      const int32_t p = v->nOrder - kEndogenous;
      v->nOrder = kOutEndogenous;
      --endo;
      CloseGap(a, kEndogenous, p);
    } else {
      const int32_t p = v->nOrder;
      v->nOrder = kOutExogenous;
      --exo;
      CloseGap(a, 0, p);
    }
  }
  return InitModel(0);
}

int CKorstruct::ChangeVarKind(int i, int bToEndogenous, int bLatent) {
  VARSTRUCT* v = GetVar(i, bLatent);
  if (v != nullptr) {
    CVarArray& a = bLatent ? m_latent : m_observed;
    int32_t& exo = bLatent ? m_nNK : m_nNX;
    int32_t& endo = bLatent ? m_nNE : m_nNY;
    if (!bToEndogenous) {
      if (v->nOrder == kOutEndogenous) {
        v->nOrder = kOutExogenous;
      } else if (v->nOrder >= kEndogenous) {
        const int32_t p = v->nOrder - kEndogenous;
        v->nOrder = -3;  // kept out of the gap closing
        --endo;
        CloseGap(a, kEndogenous, p);
        v->nOrder = exo++;
      }
    } else {
      if (v->nOrder == kOutExogenous) {
        v->nOrder = kOutEndogenous;
      } else if (v->nOrder >= 0 && v->nOrder < kEndogenous) {
        const int32_t p = v->nOrder;
        v->nOrder = -3;
        --exo;
        CloseGap(a, 0, p);
        v->nOrder = kEndogenous + endo++;
      }
    }
  }
  return InitModel(0);
}

void CKorstruct::SetVarNames(int i, const char* name, const char* label, int bLatent) {
  VARSTRUCT* v = GetVar(i, bLatent);
  if (v == nullptr) return;
  if (name != nullptr) CopyText(v->szName, name);
  if (label != nullptr) CopyText(v->szLabel, label);
}

// ---------------------------------------------------------------- parameter edits

int CKorstruct::SetParamValue(int idx, double v) {
  if (!ValidParam(idx)) return 0;
  m_params[static_cast<size_t>(idx)].dValue = v;
  return 1;
}

int CKorstruct::FreeParam(int idx) {
  if (!ValidParam(idx)) return 0;
  const int end = UsedParams(idx);
  int32_t m = 0;
  for (int i = 0; i < idx; ++i) m = std::max(m, m_params[static_cast<size_t>(i)].nNumber);
  if (m < 0) m = 0;
  PARAMSTRUCT& p = m_params[static_cast<size_t>(idx)];
  const int32_t n = p.nNumber;
  const auto shiftLater = [&](int32_t above) {
    for (int i = idx + 1; i < end; ++i) {
      int32_t& k = m_params[static_cast<size_t>(i)].nNumber;
      if (k > above) ++k;
    }
  };
  if (n == 0) {
    p.nNumber = m + 1;
    shiftLater(m);
    ++m_nFreeParams;
  } else if (n > 0) {
    bool earlier = false, later = false;
    for (int i = 0; i < idx; ++i) earlier = earlier || m_params[static_cast<size_t>(i)].nNumber == n;
    for (int i = idx + 1; i < end; ++i) later = later || m_params[static_cast<size_t>(i)].nNumber == n;
    if (earlier) {
      p.nNumber = m + 1;
      shiftLater(m);
      ++m_nFreeParams;
    } else if (later) {
      shiftLater(m);
      p.nNumber = n;
      ++m_nFreeParams;
    }
  }
  p.dValue += p.dChange;
  return 1;
}

int CKorstruct::FixParam(int idx) {
  if (!ValidParam(idx)) return 0;
  const int end = UsedParams(idx);
  PARAMSTRUCT& p = m_params[static_cast<size_t>(idx)];
  const int32_t n = p.nNumber;
  if (n < 0) {
    --m_nFreeParams;
  } else if (n > 0) {
    p.nNumber = 0;
    bool still = false;
    for (int i = 0; i < end && !still; ++i) still = m_params[static_cast<size_t>(i)].nNumber == n;
    if (!still) {
      for (int i = 0; i < end; ++i) {
        int32_t& k = m_params[static_cast<size_t>(i)].nNumber;
        if (k > n) --k;
      }
      --m_nFreeParams;
    }
  }
  return 1;
}

int CKorstruct::SetParamEqual(int src, int dst) {
  if (!ValidParam(src) || !ValidParam(dst)) return 0;
  const int end = UsedParams(std::max(src, dst));
  PARAMSTRUCT& s = m_params[static_cast<size_t>(src)];
  PARAMSTRUCT& d = m_params[static_cast<size_t>(dst)];
  if (s.nNumber > 0 && d.nNumber == s.nNumber) return 1;
  if (s.nNumber == 0) {
    FixParam(dst);
    d.dValue = s.dValue;
    return 1;
  }
  int counted = 0;
  const int32_t dn = d.nNumber;
  if (dn > 0) {
    for (int i = 0; i < end; ++i) {
      if (i == dst) continue;
      PARAMSTRUCT& r = m_params[static_cast<size_t>(i)];
      if (r.nNumber != dn) continue;
      if (dn <= s.nNumber) s.nNumber = dn;
      else r.nNumber = s.nNumber;
      r.dValue = s.dValue;
      ++counted;
    }
    if (counted == 0) {
      for (int i = dst + 1; i < end; ++i) {
        int32_t& k = m_params[static_cast<size_t>(i)].nNumber;
        if (k > dn) --k;
      }
      --m_nFreeParams;
    }
  }
  d.nNumber = s.nNumber;
  d.dValue = s.dValue;
  if (counted > 0) RenumberParams();
  return 1;
}

void CKorstruct::FixParamAllGroups(int m, int r, int c) {
  for (int g = 0; g < m_nGroups; ++g) {
    const int idx = GetParamIndex(g, m, r, c);
    FixParam(idx);
    SetParamValue(idx, 0.0);
  }
}

void CKorstruct::FreeParamAllGroups(int m, int r, int c) {
  const int first = GetParamIndex(0, m, r, c);
  FreeParam(first);
  for (int g = 1; g < m_nGroups; ++g) SetParamEqual(first, GetParamIndex(g, m, r, c));
}

// Free numbers in order of first appearance; a record sharing an earlier one's number is
// marked with that record's index (-1000000 - index) while the numbers are handed out, then
// takes its number.
int CKorstruct::RenumberParams() {
  const int end = ParamsInModel();
  std::unordered_map<int32_t, int> first;  // old number -> index of its first record
  std::vector<uint8_t> shared(static_cast<size_t>(std::max(end, 0)), 0);
  int32_t k = 0;
  for (int i = 0; i < end; ++i) {
    PARAMSTRUCT& p = m_params[static_cast<size_t>(i)];
    if (p.nNumber <= 0) continue;
    const auto [at, fresh] = first.try_emplace(p.nNumber, i);
    if (fresh) {
      p.nNumber = ++k;
    } else {
      shared[static_cast<size_t>(at->second)] = 1;
      p.nNumber = -(kEndogenous + at->second);
    }
  }
  for (const auto& [number, i] : first) {
    if (shared[static_cast<size_t>(i)]) continue;
    PARAMSTRUCT& p = m_params[static_cast<size_t>(i)];
    p.dMI = 0.0;
    p.dChange = 0.0;
  }
  // a mark read from a file that names no record stays as it is
  for (int i = 0; i < end; ++i) {
    PARAMSTRUCT& p = m_params[static_cast<size_t>(i)];
    if (p.nNumber >= -(kEndogenous - 1)) continue;
    const int64_t at = -int64_t{p.nNumber} - kEndogenous;
    if (at < m_params.GetSize()) p.nNumber = m_params[static_cast<size_t>(at)].nNumber;
  }
  m_nFreeParams = k;
  return 1;
}

int CKorstruct::GetParamStatus(int idx) const {
  if (!ValidParam(idx)) return 0;
  const int32_t n = m_params[static_cast<size_t>(idx)].nNumber;
  if (n == 0) return 0;
  if (n < 0) return 3;
  return IsParamShared(idx) ? 2 : 1;
}

int CKorstruct::IsParamShared(int idx) const {
  if (!ValidParam(idx)) return 0;
  const int32_t n = m_params[static_cast<size_t>(idx)].nNumber;
  if (n <= 0) return 0;
  const int end = UsedParams(idx);
  for (int i = 0; i < end; ++i)
    if (i != idx && m_params[static_cast<size_t>(i)].nNumber == n) return 1;
  return 0;
}

int CKorstruct::IsFreeOrHasMI(int idx) const {
  if (!ValidParam(idx)) return 0;
  const PARAMSTRUCT& p = m_params[static_cast<size_t>(idx)];
  return p.dMI > 0.0 || p.nNumber != 0 ? 1 : 0;
}

int CKorstruct::TestParamAcrossGroups(int idx, int what, int mode) const {
  if (mode == 2) return 1;
  if (mode > 2) return 0;
  for (int g = 0; g < m_nGroups; ++g) {
    const int i = idx + g * m_nParamsPerGroup;
    if (!ValidParam(i)) break;
    const PARAMSTRUCT& p = m_params[static_cast<size_t>(i)];
    switch (what) {
      case 0:
        if (p.nNumber != 0 || p.dValue != 0.0) return 1;
        break;
      case 1:
        if (std::fabs(p.dMI) > m_fMIThreshold) return 1;
        break;
      case 2:
        if (p.dTValue != 0.0) return 1;
        break;
      default:
        return 0;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- forms and modes

int CKorstruct::SetDefaultForms(int bCopyModes) {
  enum { ID = 0, DI = 1, FU = 2, SY = 5 };
  enum { FI = 0, FR = 1, IN = 2 };
  GROUPSTRUCT& first = m_groups[0];
  const int forms[13] = {FU, FU, FU, FU, SY, DI, DI, DI, FU, FU, FU, FU, FU};
  const int modes[13] = {FI, FI, FI, FI, FR, FR, FR, FR, FI, FI, FI, FI, FI};
  for (int m = 0; m < 13; ++m) {
    first.form[m] = static_cast<uint8_t>(forms[m]);
    first.mode[m] = static_cast<uint8_t>(modes[m]);
  }
  for (int g = 1; g < m_nGroups && g < m_groups.GetSize(); ++g) {
    GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
    for (int m = 0; m < 13; ++m) {
      grp.form[m] = first.form[m];
      grp.mode[m] = bCopyModes ? first.mode[m] : static_cast<uint8_t>(IN);
    }
  }
  return 1;
}

namespace {

// The records of the groups' matrices in index order, with what each matrix's form makes of
// them: `ops` fixes (with a value), frees or applies the group's mode to a record.
template <typename Ops>
void LayOutRecords(CKorstruct& k, const int* mask, int bAll, Ops& ops) {
  for (int g = 0; g < std::min(k.m_nGroups, k.m_groups.GetSize()); ++g) {
    const GROUPSTRUCT& grp = k.m_groups[static_cast<size_t>(g)];
    for (int m = 0; m < kMatrices; ++m) {
      const MATRIXDIM& d = k.m_dim[m];
      if (d.size <= 0) continue;
      if (!bAll && (m > 13 || mask == nullptr || mask[g * 14 + m] == 0)) continue;
      const int storage = MatrixStorage(m);
      const int form = m <= 12 ? grp.form[m] : -1;
      for (int r = 0; r < d.rows; ++r) {
        const int cols = storage == 1 ? r + 1 : (storage == 2 ? 1 : d.cols);
        for (int c = 0; c < cols; ++c) {
          const int idx = k.GetParamIndex(g, m, r, c);
          PARAMSTRUCT& p = k.m_params[static_cast<size_t>(idx)];
          p.nReserved = 0;
          p.nMatrix = m + 1;
          p.nRow = r + 1;
          p.nCol = c + 1;
          if (m > 12) continue;
          switch (form) {
            case 0: ops.Fix(idx, r == c ? 1.0 : 0.0); break;
            case 1:
              if (r == c) ops.Mode(g, m, idx);
              else ops.Fix(idx, 0.0);
              break;
            case 2:
            case 5: ops.Mode(g, m, idx); break;
            case 3: ops.Fix(idx, r == c && r < std::min(d.rows, d.cols) ? 1.0 : 0.0); break;
            case 4: ops.Fix(idx, r == c && r >= std::abs(d.rows - d.cols) ? 1.0 : 0.0); break;
            case 6: ops.Fix(idx, 0.0); break;
            case 7:
              if (m == kBE && c < r) ops.Free(idx);
              else ops.Fix(idx, 0.0);
              break;
            case 8:
              if (m == kPH) {
                if (r == c) ops.Fix(idx, 1.0);
                else ops.Free(idx);
              }
              break;
            default: break;
          }
        }
      }
    }
  }
}

// The single-record edits, for a model holding numbers already.
struct RecordEdits {
  CKorstruct& k;
  void Fix(int idx, double v) {
    k.FixParam(idx);
    k.m_params[static_cast<size_t>(idx)].dValue = v;
  }
  void Free(int idx) {
    k.FreeParam(idx);
    k.m_params[static_cast<size_t>(idx)].dValue = 0.0;
  }
  void Mode(int g, int m, int idx) { k.ApplyMode(g, m, idx); }
};

// The same edits on a model whose records in use are all fixed (number 0) when the layout
// starts, each in constant time. Records are visited in index order and an edit changes only
// the record at hand, so: every number given so far is on an earlier record and none on a
// later one (freeing gives the largest so far plus one and shifts nothing); fixing a record
// still numbered 0 leaves the numbers as they are; equating takes the source's number (0:
// only its value); and group 1's numbers are all distinct, so a mode's tie has no partners.
struct FreshEdits {
  CKorstruct& k;
  int32_t largest = 0;
  PARAMSTRUCT& At(int i) { return k.m_params[static_cast<size_t>(i)]; }
  void Fix(int idx, double v) { At(idx).dValue = v; }
  void Free(int idx) {
    PARAMSTRUCT& p = At(idx);
    p.nNumber = ++largest;
    ++k.m_nFreeParams;
    p.dValue = 0.0;  // after adding the change: the value is set to 0 either way
  }
  void Mode(int g, int m, int idx) {
    const int mode = k.m_groups[static_cast<size_t>(g)].mode[m];
    const int i1 = idx - g * k.m_nParamsPerGroup;
    PARAMSTRUCT& p = At(idx);
    switch (mode) {
      case 0: Fix(idx, 0.0); break;
      case 1: Free(idx); break;
      case 2:
        if (g > 0) {
          if (At(i1).nNumber != 0) p.nNumber = At(i1).nNumber;
          p.dValue = At(i1).dValue;
        }
        break;
      case 3:
      case 5:
        if (g > 0) {
          const PARAMSTRUCT& first = At(i1);
          const double v = mode == 5 ? first.dValue : 0.0;
          if (first.nNumber == 0) Fix(idx, v);
          else if (first.nNumber > 0) {
            Free(idx);
            p.dValue = v;
          }
        }
        break;
      case 4:
        if (g > 0) p.dValue = At(i1).dValue;
        break;
      default: break;
    }
  }
};

// The single-record edits on a model holding numbers already, without walking the records for
// each edit. Every edit of FreeParam, FixParam and SetParamEqual moves all numbers above some
// value up or down by one; wherever no record on the far side of the edited one lies above that
// value, that is a move of every record's number, so the numbers are kept as slots of an ordered
// list: a record carries a slot, a number is the count of the slots up to its own (a gap of
// numbers that no record carries is one slot of that width), moving the numbers above a value
// up inserts a slot and moving them down removes one. The slots are ordered by integer tags,
// and a segment tree over the records gives the record of the largest number before a record.
// An edit that renumbers (an equality joining records of several numbers) or moves only some
// numbers writes the numbers back into the records, and the rest of the lay-out is done record
// by record as before.
class NumberedEdits {
 public:
  NumberedEdits(CKorstruct& k, int end) : k_(k), end_(end), slotOf_(static_cast<size_t>(end), -1) {
    nodes_.push_back(Slot{0, -1, -1, 0, false, {}});  // the head: no number
    std::vector<int32_t> numbers;
    for (int i = 0; i < end_; ++i)
      if (Rec(i).nNumber > 0) numbers.push_back(Rec(i).nNumber);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::unordered_map<int32_t, int> slotOfNumber;
    int32_t last = 0;
    int tail = 0;
    const auto append = [&](int32_t weight, bool label) {
      const int id = static_cast<int>(nodes_.size());
      nodes_.push_back(Slot{0, tail, -1, weight, label, {}});
      nodes_[static_cast<size_t>(tail)].next = id;
      tail = id;
      return id;
    };
    for (int32_t n : numbers) {
      if (n > last + 1) append(n - last - 1, false);
      slotOfNumber[n] = append(1, true);
      last = n;
    }
    Relabel();
    size_ = 1;
    while (size_ < std::max(end_, 1)) size_ *= 2;
    tree_.assign(static_cast<size_t>(2 * size_), 0);
    for (int i = 0; i < end_; ++i) {
      if (Rec(i).nNumber <= 0) continue;
      const int s = slotOfNumber[Rec(i).nNumber];
      slotOf_[static_cast<size_t>(i)] = s;
      nodes_[static_cast<size_t>(s)].members.insert(i);
      tree_[static_cast<size_t>(size_ + i)] = s;
    }
    for (int i = size_ - 1; i >= 1; --i) tree_[static_cast<size_t>(i)] = Larger(tree_[2 * i], tree_[2 * i + 1]);
  }

  // As CKorstruct::FixParam and FreeParam.
  void FixParam(int idx) {
    if (slow_) {
      k_.FixParam(idx);
      return;
    }
    const int s = slotOf_[static_cast<size_t>(idx)];
    if (s < 0) {
      if (Rec(idx).nNumber < 0) --k_.m_nFreeParams;
      return;
    }
    Carry(idx, -1);
    Rec(idx).nNumber = 0;
    if (nodes_[static_cast<size_t>(s)].members.empty()) {
      Remove(s);
      --k_.m_nFreeParams;
    }
  }

  void FreeParam(int idx) {
    if (slow_) {
      k_.FreeParam(idx);
      return;
    }
    PARAMSTRUCT& p = Rec(idx);
    const int s = slotOf_[static_cast<size_t>(idx)];
    const int largest = LargestBefore(idx);
    if (s < 0) {
      if (p.nNumber == 0) {
        Carry(idx, InsertAfter(largest, true));
        ++k_.m_nFreeParams;
      }
    } else {
      const std::set<int>& members = nodes_[static_cast<size_t>(s)].members;
      const bool earlier = *members.begin() < idx, later = *members.rbegin() > idx;
      if (earlier) {
        Carry(idx, InsertAfter(largest, true));
        ++k_.m_nFreeParams;
      } else if (later) {
        // the numbers above the largest before idx move up; the record keeps its number
        InsertAfter(largest, false);
        if (Tag(s) > Tag(largest)) {
          // its partners moved: the record's number is now that of the slot before theirs
          const int t = nodes_[static_cast<size_t>(s)].prev;
          Slot& before = nodes_[static_cast<size_t>(t)];
          int target = t;
          if (!before.label && before.weight == 1) {
            before.label = true;
          } else if (!before.label) {
            --before.weight;
            target = InsertAfter(t, true);
          }
          Carry(idx, target);
        }
        ++k_.m_nFreeParams;
      }
    }
    p.dValue += p.dChange;
  }

  void Fix(int idx, double v) {
    FixParam(idx);
    Rec(idx).dValue = v;
  }
  void Free(int idx) {
    FreeParam(idx);
    Rec(idx).dValue = 0.0;
  }
  // As CKorstruct::ApplyMode.
  void Mode(int g, int m, int idx) {
    if (slow_) {
      k_.ApplyMode(g, m, idx);
      return;
    }
    const int mode = k_.m_groups[static_cast<size_t>(g)].mode[m];
    const int i1 = idx - g * k_.m_nParamsPerGroup;
    switch (mode) {
      case 0: Fix(idx, 0.0); break;
      case 1: Free(idx); break;
      case 2:
        if (g > 0) SetParamEqual(i1, idx);
        break;
      case 3:
      case 5: {
        if (g == 0) break;
        const bool withValue = mode == 5;
        const double v = withValue ? Rec(i1).dValue : 0.0;
        if (slotOf_[static_cast<size_t>(i1)] < 0) {
          if (Rec(i1).nNumber == 0) Fix(idx, v);
          break;
        }
        const int tied = slotOf_[static_cast<size_t>(i1)];
        FreeParam(idx);
        Rec(idx).dValue = v;
        TiePartners(g, idx, i1, tied, withValue);
        break;
      }
      case 4:
        if (g > 0) Rec(idx).dValue = Rec(i1).dValue;
        break;
      default: break;
    }
  }
  // Writes the numbers into the records.
  void Finish() {
    if (!slow_) WriteBack();
  }

 private:
  struct Slot {
    int64_t tag;
    int prev, next;
    int32_t weight;  // numbers the slot stands for: 1 for a number carried by records
    bool label;      // records carry it (else a gap)
    std::set<int> members;
  };

  PARAMSTRUCT& Rec(int i) { return k_.m_params[static_cast<size_t>(i)]; }
  int64_t Tag(int s) const { return nodes_[static_cast<size_t>(s)].tag; }
  int Larger(int a, int b) const { return Tag(a) >= Tag(b) ? a : b; }

  // The slot of the largest positive number before record idx; the head when there is none.
  int LargestBefore(int idx) const {
    int best = 0;
    for (int lo = size_, hi = size_ + idx; lo < hi; lo /= 2, hi /= 2) {
      if (lo & 1) best = Larger(best, tree_[static_cast<size_t>(lo++)]);
      if (hi & 1) best = Larger(best, tree_[static_cast<size_t>(--hi)]);
    }
    return best;
  }

  // Record i carries slot s (-1: a number of 0 or below, kept in the record).
  void Carry(int i, int s) {
    int& old = slotOf_[static_cast<size_t>(i)];
    if (old >= 0) nodes_[static_cast<size_t>(old)].members.erase(i);
    old = s;
    if (s >= 0) nodes_[static_cast<size_t>(s)].members.insert(i);
    int at = size_ + i;
    tree_[static_cast<size_t>(at)] = s >= 0 ? s : 0;
    for (at /= 2; at >= 1; at /= 2) tree_[static_cast<size_t>(at)] = Larger(tree_[2 * at], tree_[2 * at + 1]);
  }

  void Relabel() {
    size_t count = 0;
    for (int s = 0; s >= 0; s = nodes_[static_cast<size_t>(s)].next) ++count;
    const int64_t step = std::min<int64_t>(int64_t{1} << 40, std::numeric_limits<int64_t>::max() / 4 /
                                                               static_cast<int64_t>(count + 1));
    int64_t tag = 0;
    for (int s = 0; s >= 0; s = nodes_[static_cast<size_t>(s)].next, tag += step) nodes_[static_cast<size_t>(s)].tag = tag;
  }

  // A new slot right after slot a: the numbers above a's move up by one.
  int InsertAfter(int a, bool label) {
    const int64_t room = std::numeric_limits<int64_t>::max() / 2;
    int b = nodes_[static_cast<size_t>(a)].next;
    if ((b >= 0 && Tag(b) - Tag(a) < 2) || (b < 0 && Tag(a) >= room)) {
      Relabel();
      b = nodes_[static_cast<size_t>(a)].next;
    }
    const int64_t step = int64_t{1} << 20;
    const int64_t tag = b < 0 ? Tag(a) + (int64_t{1} << 40) : Tag(a) + std::min((Tag(b) - Tag(a)) / 2, step);
    const int id = static_cast<int>(nodes_.size());
    nodes_.push_back(Slot{tag, a, b, 1, label, {}});
    nodes_[static_cast<size_t>(a)].next = id;
    if (b >= 0) nodes_[static_cast<size_t>(b)].prev = id;
    return id;
  }

  // Slot s, no longer carried, goes: the numbers above it move down by one.
  void Remove(int s) {
    Slot& n = nodes_[static_cast<size_t>(s)];
    nodes_[static_cast<size_t>(n.prev)].next = n.next;
    if (n.next >= 0) nodes_[static_cast<size_t>(n.next)].prev = n.prev;
    if (watched_ >= 0 && n.tag < Tag(watched_)) ++watchedMoves_;
  }

  // The numbers into the records; every later edit works on the records.
  void WriteBack() {
    value_.assign(nodes_.size(), 0);
    int32_t v = 0;
    for (int s = 0; s >= 0; s = nodes_[static_cast<size_t>(s)].next) {
      v += nodes_[static_cast<size_t>(s)].weight;
      value_[static_cast<size_t>(s)] = v;
    }
    for (int i = 0; i < end_; ++i)
      if (slotOf_[static_cast<size_t>(i)] >= 0) Rec(i).nNumber = value_[static_cast<size_t>(slotOf_[static_cast<size_t>(i)])];
    slow_ = true;
  }

  void SetParamEqual(int src, int dst) {
    if (slow_) {
      k_.SetParamEqual(src, dst);
      return;
    }
    PARAMSTRUCT& s = Rec(src);
    PARAMSTRUCT& d = Rec(dst);
    const int ss = slotOf_[static_cast<size_t>(src)], ds = slotOf_[static_cast<size_t>(dst)];
    if (ss >= 0 && ds == ss) return;
    if (ss < 0 && s.nNumber == 0) {
      FixParam(dst);
      d.dValue = s.dValue;
      return;
    }
    if (ds >= 0) {
      // partners join (and renumber), or numbers before dst lie above dst's: record by record
      if (nodes_[static_cast<size_t>(ds)].members.size() > 1 || Tag(LargestBefore(dst)) > Tag(ds)) {
        WriteBack();
        k_.SetParamEqual(src, dst);
        return;
      }
      Carry(dst, -1);
      Remove(ds);
      --k_.m_nFreeParams;
    }
    if (ss >= 0) {
      Carry(dst, ss);
    } else {
      Carry(dst, -1);
      d.nNumber = s.nNumber;
    }
    d.dValue = s.dValue;
  }

  // The records of group g at the places of the other group-1 records carrying slot `tied`
  // (group-1 record i1's) become equal to idx, in record order.
  void TiePartners(int g, int idx, int i1, int tied, bool copyValue) {
    const int per = k_.m_nParamsPerGroup;
    std::vector<int> places;
    for (int j : nodes_[static_cast<size_t>(tied)].members) {
      if (j >= per) break;
      if (j != i1) places.push_back(j);
    }
    watched_ = tied;
    watchedMoves_ = 0;
    size_t next = 0;
    while (next < places.size() && !slow_) {
      const int there = places[next++] + g * per;
      SetParamEqual(idx, there);
      if (copyValue) Rec(there).dValue = Rec(i1).dValue;
      if (watchedMoves_ > 0 && !slow_) WriteBack();  // the number i1 had now names another slot
    }
    watched_ = -1;
    if (!slow_) return;
    // as the records walk them: those carrying the number i1 had when the walk began
    const int32_t k1 = value_[static_cast<size_t>(tied)] + watchedMoves_;
    for (int j = places[next - 1] + 1; j < per; ++j) {
      if (j == i1 || Rec(j).nNumber != k1) continue;
      const int there = j + g * per;
      k_.SetParamEqual(idx, there);
      if (copyValue) Rec(there).dValue = Rec(i1).dValue;
    }
  }

  CKorstruct& k_;
  int end_;
  std::vector<int> slotOf_;
  std::vector<Slot> nodes_;
  std::vector<int> tree_;
  int size_ = 1;
  bool slow_ = false;
  std::vector<int32_t> value_;
  int watched_ = -1;
  int watchedMoves_ = 0;
};

}  // namespace

int CKorstruct::EditParams(const std::vector<ParamEdit>& edits) {
  const int end = ParamsInModel();
  const bool inModel =
      std::all_of(edits.begin(), edits.end(), [end](const ParamEdit& e) { return e.idx >= 0 && e.idx < end; });
  if (!inModel || edits.size() < 2) {
    for (const ParamEdit& e : edits) {
      if (e.bFree) FreeParam(e.idx);
      else FixParam(e.idx);
      SetParamValue(e.idx, e.value);
    }
    return 1;
  }
  NumberedEdits ops(*this, end);
  for (const ParamEdit& e : edits) {
    if (e.bFree) ops.FreeParam(e.idx);
    else ops.FixParam(e.idx);
    m_params[static_cast<size_t>(e.idx)].dValue = e.value;
  }
  ops.Finish();
  return 1;
}

int CKorstruct::ApplyForms(const int* mask, int bAll) {
  const int end = ParamsInModel();
  bool fresh = true;
  for (int i = 0; i < end && fresh; ++i) fresh = m_params[static_cast<size_t>(i)].nNumber == 0;
  if (fresh) {
    FreshEdits ops{*this};
    LayOutRecords(*this, mask, bAll, ops);
  } else {
    NumberedEdits ops(*this, end);
    LayOutRecords(*this, mask, bAll, ops);
    ops.Finish();
  }
  return 1;
}

int CKorstruct::ApplyMode(int g, int m, int idx) {
  if (!ValidParam(idx) || g < 0 || g >= m_groups.GetSize() || m < 0 || m > 12) return 0;
  const int mode = m_groups[static_cast<size_t>(g)].mode[m];
  const int i1 = idx - g * m_nParamsPerGroup;
  const auto value = [&](int i) -> double& { return m_params[static_cast<size_t>(i)].dValue; };
  // the partners of group 1's record in group g
  const auto tiePartners = [&](int32_t k1, bool copyValue) {
    const int base = GetMatrixBase(0, 0);
    for (int j = base; j < base + m_nParamsPerGroup; ++j) {
      if (j == i1 || m_params[static_cast<size_t>(j)].nNumber != k1) continue;
      const int there = j + g * m_nParamsPerGroup;
      SetParamEqual(idx, there);
      if (copyValue) value(there) = value(i1);
    }
  };
  switch (mode) {
    case 0:
      FixParam(idx);
      value(idx) = 0.0;
      break;
    case 1:
      FreeParam(idx);
      value(idx) = 0.0;
      break;
    case 2:
      if (g > 0) SetParamEqual(i1, idx);
      break;
    case 3:
    case 5: {
      if (g == 0) break;
      const int32_t k1 = m_params[static_cast<size_t>(i1)].nNumber;
      const bool withValue = mode == 5;
      if (k1 == 0) {
        FixParam(idx);
        value(idx) = withValue ? value(i1) : 0.0;
      } else if (k1 > 0) {
        FreeParam(idx);
        value(idx) = withValue ? value(i1) : 0.0;
        tiePartners(k1, withValue);
      }
      break;
    }
    case 4:
      if (g > 0) value(idx) = value(i1);
      break;
    default:
      break;
  }
  return 1;
}

// ---------------------------------------------------------------- change flags

int CKorstruct::SetChangeFlags(int a, int b, int c) {
  const int args[2] = {a, b};
  for (int k = 0; k < 2; ++k) {
    if (args[k] == 0) m_bRebuild[k] = 0;
    else if (args[k] != -1) m_bRebuild[k] = static_cast<uint8_t>(m_bRebuild[k] | args[k]);
  }
  if (c == 0 || c == 2) m_bRebuild[2] = static_cast<uint8_t>(c);
  else if (c == 1 && m_bRebuild[2] != 2) m_bRebuild[2] = 1;
  return c;
}

void CKorstruct::SetChangeFlags2(int a, int b, int c) {
  const int args[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    if (args[k] == 0) m_bNamesEdited[k] = 0;
    else m_bNamesEdited[k] = static_cast<uint8_t>(m_bNamesEdited[k] | args[k]);
  }
}

}  // namespace korpath
