// Editing operations on the model: variables into and out of the model, parameters fixed,
// freed and equated, records laid out from the matrix forms and modes, free parameters
// renumbered, and the change flags of the three representations.
#include <algorithm>
#include <cmath>
#include <cstdlib>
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

}  // namespace

int CKorstruct::ApplyForms(const int* mask, int bAll) {
  const int end = ParamsInModel();
  bool fresh = true;
  for (int i = 0; i < end && fresh; ++i) fresh = m_params[static_cast<size_t>(i)].nNumber == 0;
  if (fresh) {
    FreshEdits ops{*this};
    LayOutRecords(*this, mask, bAll, ops);
  } else {
    RecordEdits ops{*this};
    LayOutRecords(*this, mask, bAll, ops);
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
