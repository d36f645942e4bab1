// The model structure: construction, defaults, model type and dimensions, index arithmetic
// and variable lookups.
#include "korpath/korstruct.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "text.h"

namespace korpath {

namespace {

// Lower bounds for the array capacities: InitDefaults starts from them, and ResizeArrays never
// goes below those for groups and variables.
constexpr int kMinGroups = 10;
constexpr int kMinObserved = 80;
constexpr int kMinLatent = 25;
constexpr int kMinParams = 1024;

// Number of elements in a lower triangle with its diagonal, for example 6 for n = 3.
int32_t Packed(int32_t n) { return n * (n + 1) / 2; }

// A triangle takes its size from the rows alone, so callers pass cols equal to rows for it.
void SetDim(MATRIXDIM& d, int rows, int cols, bool triangle) {
  d.rows = rows;
  d.cols = cols;
  d.size = triangle ? Packed(rows) : rows * cols;
}

}  // namespace

// Storage code that GetParamIndex switches on: 1 is a packed lower triangle, 2 a plain vector and
// 0 a full matrix stored row by row. It has to agree with the triangle flags in ModelDimensions,
// or indices and sizes drift apart.
int MatrixStorage(int m) {
  if ((m >= kPH && m <= kTD) || m == kEtaCov) return 1;
  if (m == kEtaMean) return 2;
  return 0;
}

// Derives the model type from which of the four counts are zero, then sizes the matrices that type
// uses. With nx = 6 and nk = 2 alone, type 1 gets LX 12, PH 3 and TD 21, so 36 elements; means add
// 6 and 2. A combination that fits no type returns 0 with all sizes zero.
int ModelDimensions(int nx, int ny, int nk, int ne, int bMeans, MATRIXDIM dim[kMatrices]) {
  for (int m = 0; m < kMatrices; ++m) dim[m] = MATRIXDIM{0, 0, 0};
  int type = 0;
  if (nx > 0 && ny == 0 && nk > 0 && ne == 0) type = 1;
  else if (nx > 0 && ny > 0 && nk == 0 && ne == 0) type = 2;
  else if (nx == 0 && ny > 0 && nk > 0 && ne > 0) type = 3;
  else if (nx == 0 && ny > 0 && nk == 0 && ne > 0) type = 4;
  else if (nx > 0 && ny > 0 && nk == 0 && ne > 0) type = 5;
  else if (nx > 0 && ny > 0 && nk > 0 && ne > 0) type = 6;
  const bool means = bMeans != 0;
  switch (type) {
    case 1:
      SetDim(dim[kLX], nx, nk, false);
      SetDim(dim[kPH], nk, nk, true);
      SetDim(dim[kTD], nx, nx, true);
      if (means) {
        SetDim(dim[kTX], nx, 1, false);
        SetDim(dim[kKA], nk, 1, false);
      }
      break;
    // Without latent variables the y-variables take the part of the etas and the x-variables that
    // of the ksis, so BE, GA, PH and PS are sized by ny and nx.
    case 2:
      SetDim(dim[kBE], ny, ny, false);
      SetDim(dim[kGA], ny, nx, false);
      SetDim(dim[kPH], nx, nx, true);
      SetDim(dim[kPS], ny, ny, true);
      SetDim(dim[kEtaCov], ny, ny, true);
      SetDim(dim[kEtaMean], ny, 1, false);
      if (means) {
        SetDim(dim[kTY], ny, 1, false);
        SetDim(dim[kTX], nx, 1, false);
        SetDim(dim[kAL], ny, 1, false);
        SetDim(dim[kKA], nx, 1, false);
      }
      break;
    case 3:
    case 4:
    case 5:
    case 6: {
      // the ksis of type 5 are the x-variables
      const int ksi = type == 5 ? nx : nk;
      SetDim(dim[kLY], ny, ne, false);
      SetDim(dim[kBE], ne, ne, false);
      SetDim(dim[kPS], ne, ne, true);
      SetDim(dim[kTE], ny, ny, true);
      // The eta covariances and means get room even when bMeans is 0, so they count towards the
      // parameters per group of every type that has endogenous variables.
      SetDim(dim[kEtaCov], ne, ne, true);
      SetDim(dim[kEtaMean], ne, 1, false);
      if (type != 4) {
        SetDim(dim[kGA], ne, ksi, false);
        SetDim(dim[kPH], ksi, ksi, true);
      }
      // TH is full, not a triangle, because it pairs x-variables in rows with y-variables in
      // columns.
      if (type == 5 || type == 6) SetDim(dim[kTH], nx, ny, false);
      if (type == 6) {
        SetDim(dim[kLX], nx, nk, false);
        SetDim(dim[kTD], nx, nx, true);
      }
      if (means) {
        SetDim(dim[kTY], ny, 1, false);
        SetDim(dim[kAL], ne, 1, false);
        if (type == 6) SetDim(dim[kTX], nx, 1, false);
        if (type != 4) SetDim(dim[kKA], ksi, 1, false);
      }
      break;
    }
    default:
      break;
  }
  return type;
}

// The system file switch is set here and not in Reset, so a later Reset leaves it as it is.
CKorstruct::CKorstruct() {
  m_bConsultSystemFiles = 1;
  Reset();
}

CKorstruct::~CKorstruct() = default;

// Overwrites the variable records before InitDefaults runs, because InitDefaults renames variables
// but does not clear their other fields.
int CKorstruct::Reset() {
  m_groups.SetSize(kMinGroups);
  m_observed.assign(kMinObserved, VARSTRUCT{});
  m_latent.assign(kMinLatent, VARSTRUCT{});
  return InitDefaults(1, 1, 1);
}

// The calls have an order: ClearGroupData sets the data kind and matrix order to 0 and the matrix
// kind to 2, so the defaults 2 and 1 must be stored after it. Moved before it, they would be lost.
void CKorstruct::ResetGroup(GROUPSTRUCT& grp) {
  std::memset(grp.szName, 0, sizeof grp.szName);
  grp.nObs = 0;
  grp.nMatrixKind = 0;
  std::memset(grp.form, 0, 9);
  std::memset(grp.mode, 0, 13);
  grp.strConstraints.clear();
  ClearGroupData(grp);
  grp.nDataKind = 2;
  grp.nMatrixOrder = 1;
}

// Clears only what describes the data. The name, number of cases, forms, modes and constraint text
// of the group stay.
void ClearGroupData(GROUPSTRUCT& g) {
  g.nMatrixKind = 2;
  g.nDataKind = 0;
  g.nMatrixOrder = g.nMeansOrder = g.nSDOrder = g.nWeightKind = 0;
  g.bFormat = g.bRewind = g.bFull = g.bFromFile = 0;
  std::memset(g.szDataFile, 0, sizeof g.szDataFile);
  std::memset(g.szFormat, 0, sizeof g.szFormat);
  std::memset(g.szWeightFile, 0, sizeof g.szWeightFile);
}

// Sets the output and estimation options to zero, which is not yet their default state;
// InitDefaults then stores the values that differ from zero.
void CKorstruct::ZeroOptions() {
  m_nMethod = 0;
  m_nSigLevel = 0;
  m_bRidge = 0;
  m_dRidgeConst = 0.0;
  m_bAutoModify = m_bNoStart = m_bScalingOff = 0;
  m_fMaxTime = 0.0f;
  m_nIterations = m_nAdmissibility = m_nHeaderOption = 0;
  m_dEpsilon = 0.0;
  std::memset(m_bPrint, 0, sizeof m_bPrint);
  m_nDecimals = 0;
  m_bWidePrint = m_bPathDiagram = 0;
  std::memset(m_bSave, 0, sizeof m_bSave);
  std::memset(m_szSaveFile, 0, sizeof m_szSaveFile);
  m_bCrossValidate = 0;
  std::memset(m_szCrossValidateFile, 0, sizeof m_szCrossValidateFile);
  m_bKorvelOutput = 0;
}

// The flags choose the parts to reset: bAll covers everything except the variable names, which
// bObserved and bLatent restore for one array each. Within bAll the fields are zeroed first and
// the nonzero defaults stored afterwards, so a new default belongs below the zeroing.
int CKorstruct::InitDefaults(int bAll, int bObserved, int bLatent) {
  if (bAll) {
    std::memset(m_bRebuild, 0, sizeof m_bRebuild);
    std::memset(m_bNamesEdited, 0, sizeof m_bNamesEdited);
    std::memset(m_nFileTime, 0, sizeof m_nFileTime);
    m_strStem.clear();
    std::memset(m_szTitle, 0, sizeof m_szTitle);
    std::memset(m_szComments, 0, sizeof m_szComments);
    m_nMaxGroups = kMinGroups;
    m_nMaxObserved = kMinObserved;
    m_nMaxLatent = kMinLatent;
    m_nMaxParams = kMinParams;
    m_bSyntaxRead = 1;

    std::memset(m_msfHeader, 0, sizeof m_msfHeader);
    m_msfConstraints.clear();
    m_msfNumbers.clear();
    m_msfFileList.clear();
    m_nObserved = m_nLatent = m_nGroups = m_nReplications = 0;
    m_nNX = m_nNY = m_nNK = m_nNE = m_nAP = m_nModelType = m_nParamsPerGroup = m_nFreeParams = 0;
    m_bMeans = 0;
    std::memset(m_dim, 0, sizeof m_dim);
    ZeroOptions();

    // The array only grows here, so that the loop can reach m_nMaxGroups records.
    if (m_groups.GetSize() < m_nMaxGroups) m_groups.SetSize(m_nMaxGroups);
    for (int g = 0; g < m_nMaxGroups; ++g) ResetGroup(m_groups[static_cast<size_t>(g)]);

    m_nGroups = 1;
    m_nReplications = 1;
    m_nObserved = 3;
    m_nLatent = 0;
    m_nMethod = 0;
    m_nSigLevel = 1;
    m_fMaxTime = 172800.0f;
    m_nAdmissibility = 20;
    m_bPathDiagram = 1;
    m_nIterations = 250;
    m_dEpsilon = 0.000001;
    m_nDecimals = 2;
    // Fills the four header integers at offsets 348, 352, 356 and 360, after the header was zeroed
    // above.
    for (int j = 0; j < 4; ++j) SetHeaderInt(348 + 4 * j, -1);
  }
  if (bObserved) SetDefaultNames(0);
  if (bLatent) SetDefaultNames(1);
  return 1;
}

// Capacities never shrink: each is the largest of its old value, the present count and the lower
// bound. For variables the default names are then written over the whole array, so names and model
// positions set earlier are lost and must be filled in after this call.
int CKorstruct::ResizeArrays(int bGroups, int bObserved, int bLatent) {
  if (bGroups) {
    m_nMaxGroups = std::max({m_nMaxGroups, m_nGroups, kMinGroups});
    m_groups.SetSize(m_nMaxGroups);
  }
  if (bObserved) {
    m_nMaxObserved = std::max({m_nMaxObserved, m_nObserved, kMinObserved});
    m_observed.SetSize(m_nMaxObserved);
    SetDefaultNames(0);
  }
  if (bLatent) {
    m_nMaxLatent = std::max({m_nMaxLatent, m_nLatent, kMinLatent});
    m_latent.SetSize(m_nMaxLatent);
    SetDefaultNames(1);
  }
  return 1;
}

// Renames the whole array, including slots past the present count, and takes each variable out of
// its model position. The observed variables start with CONST, so index 1 is "VAR 1", while the
// latent ones start with "LAT 1" at index 0.
void CKorstruct::SetDefaultNames(int bLatent) {
  CVarArray& a = bLatent ? m_latent : m_observed;
  for (int i = 0; i < a.GetSize(); ++i) {
    VARSTRUCT& v = a[static_cast<size_t>(i)];
    v.nOrder = kOutExogenous;
    char name[16];
    if (bLatent) std::snprintf(name, sizeof name, "LAT %d", i + 1);
    else if (i == 0) std::snprintf(name, sizeof name, "CONST");
    else std::snprintf(name, sizeof name, "VAR %d", i);
    CopyText(v.szName, name);
  }
}

// Lays out the parameter records again after the counts, m_bMeans or the number of groups change.
// Dimensions come first, since the storage, the default forms and GetMatrixBase all depend on
// them. When the counts fit no model type, the records are neither cleared nor given forms.
int CKorstruct::InitModel(int bCopyModes) {
  m_nModelType = ModelDimensions(m_nNX, m_nNY, m_nNK, m_nNE, m_bMeans, m_dim);
  m_nParamsPerGroup = 0;
  for (const MATRIXDIM& d : m_dim) m_nParamsPerGroup += d.size;
  // Room for one block more than there are groups: 36 parameters and 2 groups give 108 records.
  const int spare = m_nParamsPerGroup * (m_nGroups + 1);
  if (m_nMaxParams == 0) m_nMaxParams = spare;
  // The capacity can exceed the blocks in use; 108 needed records with m_nMaxParams at 1024 give
  // 1024.
  const int total = std::max(spare, m_nMaxParams);
  if (total == 0) {
    m_params.clear();
    m_params.shrink_to_fit();
  } else {
    m_params.SetSize(total);
  }
  if (m_nModelType != 0) {
    // a fresh layout: no number of an earlier layout takes part in the numbering
    std::fill(m_params.begin(), m_params.begin() + spare, PARAMSTRUCT{});
    m_nFreeParams = 0;
    SetDefaultForms(bCopyModes);
    ApplyForms(nullptr, 1);
  }
  return 1;
}

// ---------------------------------------------------------------- index arithmetic

int CKorstruct::GetMatrixBase(int g, int m) const {
  // Records lie group by group, and within a group matrix by matrix in code order. Matrices the
  // model lacks have size 0 and take no room, so no special case is needed for them.
  int base = g * m_nParamsPerGroup;
  for (int k = 0; k < m && k < kMatrices; ++k) base += m_dim[k].size;
  return base;
}

// Row and column count from 0 and are not checked. For a packed triangle c must not exceed r:
// element (2,1) is at 3 + 1 = 4 from the base. With 36 parameters a group and LX of size 12 the
// only matrix before PH, PH(1,0) of group 1 is at 36 + 12 + 1 = 49.
int CKorstruct::GetParamIndex(int g, int m, int r, int c) const {
  const int base = GetMatrixBase(g, m);
  switch (MatrixStorage(m)) {
    case 1: return base + r * (r + 1) / 2 + c;
    case 2: return base + r;
    default: return base + r * m_dim[m].cols + c;
  }
}

// The largest number among the records before this matrix, earlier groups included; the matrix
// itself is left out. The result is 0 when none is positive.
int CKorstruct::GetMaxParamNumber(int g, int m) const {
  const int end = std::min(GetMatrixBase(g, m), m_params.GetSize());
  int largest = 0;
  for (int i = 0; i < end; ++i) largest = std::max(largest, m_params[static_cast<size_t>(i)].nNumber);
  return largest;
}

// ---------------------------------------------------------------- variable lookups

VARSTRUCT* CKorstruct::GetVar(int i, int bLatent) {
  CVarArray& a = bLatent ? m_latent : m_observed;
  // The bound is the size of the array and not the number of variables in use, so unused slots can
  // be reached too.
  if (i < 0 || i >= a.GetSize()) return nullptr;
  return &a[static_cast<size_t>(i)];
}

int CKorstruct::IsVarInModel(int i, int bLatent) const {
  const CVarArray& a = bLatent ? m_latent : m_observed;
  if (i < 0 || i >= a.GetSize()) return 0;
  // A variable is in the model when its order code is not negative; x and ksi positions start at
  // 0, y and eta positions at kEndogenous.
  return a[static_cast<size_t>(i)].nOrder >= 0 ? 1 : 0;
}

namespace {

// Returns the name of the first variable with this order code. On success pos receives k, the
// position within its kind, not the array index; otherwise it is -1 and the name is empty.
std::string FindOrder(const CVarArray& a, int count, int32_t code, int k, int* pos) {
  for (int i = 0; i < std::min(count, a.GetSize()); ++i)
    if (a[static_cast<size_t>(i)].nOrder == code) {
      if (pos) *pos = k;
      return a[static_cast<size_t>(i)].szName;
    }
  if (pos) *pos = -1;
  return {};
}

}  // namespace

// The x and ksi lookups search for k itself, the y and eta lookups for kEndogenous + k, so one
// order field tells both the kind and the position.
std::string CKorstruct::FindX(int k, int* pos) const { return FindOrder(m_observed, m_nObserved, k, k, pos); }
std::string CKorstruct::FindY(int k, int* pos) const {
  return FindOrder(m_observed, m_nObserved, kEndogenous + k, k, pos);
}
std::string CKorstruct::FindKsi(int k, int* pos) const { return FindOrder(m_latent, m_nLatent, k, k, pos); }
std::string CKorstruct::FindEta(int k, int* pos) const {
  return FindOrder(m_latent, m_nLatent, kEndogenous + k, k, pos);
}

namespace {

// As FindOrder, but gives the record itself, or null. The pointer leads into the array, so it
// should not be kept across a resize.
VARSTRUCT* FindVar(CVarArray& a, int count, int32_t code) {
  for (int i = 0; i < std::min(count, a.GetSize()); ++i)
    if (a[static_cast<size_t>(i)].nOrder == code) return &a[static_cast<size_t>(i)];
  return nullptr;
}

}  // namespace

// Finds the variable that heads row k, counted from 0, and names the matrix that holds its error
// terms. The name and pos are set even when no variable has that position, so callers must test
// the pointer; for a matrix without row variables neither is touched.
VARSTRUCT* CKorstruct::GetRowVar(int /*g*/, int m, int k, std::string* errName, int* pos) {
  VARSTRUCT* v = nullptr;
  const char* err = nullptr;
  switch (m) {
    case kLY: case kTE: case kTY:
      v = FindVar(m_observed, m_nObserved, kEndogenous + k);
      err = "TE";
      break;
    case kLX: case kTD: case kTH: case kTX:
      v = FindVar(m_observed, m_nObserved, k);
      err = "TD";
      break;
    case kBE: case kGA: case kPS: case kAL:
      // Without etas the rows belong to the y-variables, and the error name becomes TE;
      // WriteFRLines turns it back into PS.
      if (m_nNE == 0) {
        v = FindVar(m_observed, m_nObserved, kEndogenous + k);
        err = "TE";
      } else {
        v = FindVar(m_latent, m_nLatent, kEndogenous + k);
        err = "PS";
      }
      break;
    case kPH: case kKA:
      // Without ksis the x-variables stand in, as they do in the sizes of PH and KA.
      if (m_nNK == 0) {
        v = FindVar(m_observed, m_nObserved, k);
        err = "TD";
      } else {
        v = FindVar(m_latent, m_nLatent, k);
        err = "PH";
      }
      break;
    default:
      return nullptr;
  }
  if (errName) *errName = err;
  if (pos) *pos = k;
  return v;
}

VARSTRUCT* CKorstruct::GetVarByKind(int /*g*/, int kind, int k) {
  // Kinds 0 and 1 ask strictly for an eta or a ksi. Kinds 2 and 3 fall back to the y- or
  // x-variables when the model has no such latent variables.
  switch (kind) {
    case 0: return FindVar(m_latent, m_nLatent, kEndogenous + k);
    case 1: return FindVar(m_latent, m_nLatent, k);
    case 2:
      return m_nNE == 0 ? FindVar(m_observed, m_nObserved, kEndogenous + k)
                        : FindVar(m_latent, m_nLatent, kEndogenous + k);
    case 3:
      return m_nNK == 0 ? FindVar(m_observed, m_nObserved, k) : FindVar(m_latent, m_nLatent, k);
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- group queries

const char* CKorstruct::GetGroupName(int g) const {
  // A single group has no heading of its own, so the title serves as its name, as it does for an
  // index out of range.
  if (m_nGroups == 1 || g < 0 || g >= m_groups.GetSize()) return m_szTitle;
  return m_groups[static_cast<size_t>(g)].szName;
}

int CKorstruct::IsInlineMatrix(int g) const {
  const GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
  // Raw data, kind 0, gives 0 whatever bFromFile holds.
  return grp.nDataKind != 0 && grp.bFromFile == 0 ? 1 : 0;
}

int CKorstruct::HasWeightMatrix(int g) const {
  return m_groups[static_cast<size_t>(g)].nWeightKind > 0 ? 1 : 0;
}

// ---------------------------------------------------------------- header image

int32_t CKorstruct::HeaderInt(int offset) const {
  int32_t v;
  // Copying bytes avoids any alignment demand on the offset. The value is in the byte order of the
  // machine, and the offset is not checked: the whole value must lie within the header.
  std::memcpy(&v, m_msfHeader + offset, 4);
  return v;
}
void CKorstruct::SetHeaderInt(int offset, int32_t v) { std::memcpy(m_msfHeader + offset, &v, 4); }
double CKorstruct::HeaderDouble(int offset) const {
  double v;
  std::memcpy(&v, m_msfHeader + offset, 8);
  return v;
}
void CKorstruct::SetHeaderDouble(int offset, double v) { std::memcpy(m_msfHeader + offset, &v, 8); }
float CKorstruct::HeaderFloat(int offset) const {
  float v;
  std::memcpy(&v, m_msfHeader + offset, 4);
  return v;
}
void CKorstruct::SetHeaderFloat(int offset, float v) { std::memcpy(m_msfHeader + offset, &v, 4); }

}  // namespace korpath
