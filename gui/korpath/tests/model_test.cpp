// The model structure: defaults, model types and dimensions, index arithmetic, lookups,
// the editing operations and the keyword tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korpath/keywords.h"
#include "korpath/korstruct.h"
#include "place_model.h"

namespace korpath {
namespace {

std::vector<int> Numbers(const CKorstruct& k, int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(k.m_params[i].nNumber);
  return out;
}

TEST(Model, DefaultsOfANewModel) {
  CKorstruct k;
  EXPECT_EQ(k.m_nGroups, 1);
  EXPECT_EQ(k.m_nObserved, 3);
  EXPECT_EQ(k.m_nLatent, 0);
  EXPECT_STREQ(k.m_observed[0].szName, "CONST");
  EXPECT_STREQ(k.m_observed[1].szName, "VAR 1");
  EXPECT_STREQ(k.m_observed[2].szName, "VAR 2");
  ASSERT_EQ(k.m_latent.GetSize(), 25);
  EXPECT_STREQ(k.m_latent[0].szName, "LAT 1");
  EXPECT_STREQ(k.m_latent[24].szName, "LAT 25");
  for (const VARSTRUCT& v : k.m_observed) EXPECT_EQ(v.nOrder, -1);
  EXPECT_EQ(k.m_nModelType, 0);
  EXPECT_TRUE(k.m_params.empty());
  EXPECT_EQ(k.m_groups.GetSize(), 10);
  EXPECT_EQ(k.m_groups[0].nMatrixKind, 2);
  EXPECT_EQ(k.m_groups[0].nDataKind, 2);
  EXPECT_EQ(k.m_groups[0].nMatrixOrder, 1);
  EXPECT_EQ(k.m_nIterations, 250);
  EXPECT_EQ(k.m_nAdmissibility, 20);
  EXPECT_FLOAT_EQ(k.m_fMaxTime, 172800.0f);
  EXPECT_DOUBLE_EQ(k.m_dEpsilon, 1e-6);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(k.HeaderInt(348 + 4 * j), -1);
  EXPECT_EQ(k.m_bConsultSystemFiles, 1);
  EXPECT_EQ(k.m_bPathDiagram, 1);
}

TEST(Model, TypesAndRecordsPerGroup) {
  struct Case {
    int nx, ny, nk, ne, means, type, perGroup;
  };
  // counted by hand from the matrix shapes of each type
  const Case cases[] = {
      {3, 4, 1, 2, 0, 6, 54},  // LY 8 LX 3 BE 4 GA 2 PH 1 PS 3 TE 10 TD 6 TH 12, 3 + 2
      {3, 4, 1, 2, 1, 6, 64},  // TY 4 TX 3 AL 2 KA 1 more
      {2, 0, 1, 0, 0, 1, 6},   // LX 2 PH 1 TD 3
      {1, 0, 0, 1, 0, 0, 0},
      {3, 2, 0, 0, 0, 2, 24},  // BE 4 GA 6 PH 6 PS 3, 3 + 2
      {0, 3, 2, 1, 0, 3, 18},  // LY 3 BE 1 GA 2 PH 3 PS 1 TE 6, 1 + 1
      {0, 3, 0, 2, 1, 4, 29},  // LY 6 BE 4 PS 3 TE 6, 3 + 2, TY 3 AL 2
      {2, 2, 0, 1, 0, 5, 18},  // LY 2 BE 1 GA 2 PH 3 PS 1 TE 3 TH 4, 1 + 1
  };
  for (const Case& c : cases) {
    CKorstruct k;
    PlaceModel(k, c.nx, c.ny, c.nk, c.ne, c.means);
    SCOPED_TRACE(testing::Message() << c.nx << " " << c.ny << " " << c.nk << " " << c.ne);
    EXPECT_EQ(k.m_nModelType, c.type);
    EXPECT_EQ(k.m_nParamsPerGroup, c.perGroup);
    EXPECT_GE(k.m_params.GetSize(), 1024);
  }
  // type 1: LX 2 x 1, PH 1, TD 3; type 2: PH 3 x 3 as 6 records, BE 2 x 2 as 4
  CKorstruct a;
  PlaceModel(a, 2, 0, 1, 0);
  EXPECT_EQ(a.m_dim[kLX].rows, 2);
  EXPECT_EQ(a.m_dim[kLX].cols, 1);
  EXPECT_EQ(a.m_dim[kPH].size, 1);
  EXPECT_EQ(a.m_dim[kTD].size, 3);
  CKorstruct b;
  PlaceModel(b, 3, 2, 0, 0);
  EXPECT_EQ(b.m_dim[kPH].size, 6);
  EXPECT_EQ(b.m_dim[kBE].size, 4);
  CKorstruct z;
  PlaceModel(z, 1, 0, 0, 1);
  for (const MATRIXDIM& d : z.m_dim) EXPECT_EQ(d.size, 0);
}

TEST(Model, IndexArithmeticAndLookups) {
  CKorstruct k;
  PlaceModel(k, 3, 4, 2, 2);
  ASSERT_EQ(k.m_nModelType, 6);
  // PH element (2, 1) of group 1 (0-based) lies 2*3/2 + 1 = 4 records into PH
  EXPECT_EQ(k.GetParamIndex(1, kPH, 2, 1), k.GetMatrixBase(1, kPH) + 4);
  EXPECT_EQ(k.GetMatrixBase(1, kLY), k.m_nParamsPerGroup);
  EXPECT_EQ(k.GetParamIndex(0, kLY, 3, 1), 7);
  EXPECT_EQ(k.GetParamIndex(0, kEtaMean, 1, 0), k.GetMatrixBase(0, kEtaMean) + 1);
  const PARAMSTRUCT& p = k.m_params[k.GetParamIndex(0, kTH, 2, 3)];
  EXPECT_EQ(p.nMatrix, 9);
  EXPECT_EQ(p.nRow, 3);
  EXPECT_EQ(p.nCol, 4);

  int pos = 7;
  EXPECT_EQ(k.FindY(5, &pos), "");
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(k.FindX(2, &pos), k.m_observed[6].szName);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(k.FindEta(1), "LAT 2");
  EXPECT_EQ(k.FindKsi(0), "LAT 3");

  CKorstruct y;
  PlaceModel(y, 2, 2, 0, 0);
  std::string err;
  VARSTRUCT* v = y.GetRowVar(0, kBE, 1, &err, &pos);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v, &y.m_observed[1]);
  EXPECT_EQ(err, "TE");
  EXPECT_EQ(y.GetRowVar(0, kPH, 0, &err), &y.m_observed[2]);
  EXPECT_EQ(err, "TD");
  EXPECT_EQ(y.GetRowVar(0, kEtaCov, 0), nullptr);
  EXPECT_EQ(y.GetVarByKind(0, 3, 1), &y.m_observed[3]);
  EXPECT_EQ(y.GetVarByKind(0, 7, 0), nullptr);
}

TEST(Model, DefaultFormsLayTheRecordsOut) {
  CKorstruct k;
  k.m_nGroups = 2;
  PlaceModel(k, 2, 0, 1, 0, 1);
  k.InitModel(0);
  // group 1: LX fixed, PH free, TD diagonal free, off-diagonal fixed, TX and KA fixed
  const int g1 = 0, g2 = k.m_nParamsPerGroup;
  EXPECT_EQ(Numbers(k, 8), (std::vector<int>{0, 0, 1, 2, 0, 3, 0, 0}));
  EXPECT_EQ(k.m_nFreeParams, 3);
  EXPECT_EQ(k.m_params[g1 + 2].nMatrix, 5);
  // group 2 equal to group 1 (mode IN)
  for (int i = 0; i < k.m_nParamsPerGroup; ++i)
    EXPECT_EQ(k.m_params[g2 + i].nNumber, k.m_params[g1 + i].nNumber) << i;
  EXPECT_EQ(k.m_groups[1].mode[kPH], 2);
}

TEST(Model, FormsOfTheMoLine) {
  struct Case {
    int matrix, form;
    std::vector<int> numbers;
    std::vector<double> values;
  };
  // BE of a model with 3 etas (3 x 3 full) and PH of 2 ksis (3 records)
  const Case cases[] = {
      {kBE, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {kBE, 7, {0, 0, 0, 1, 0, 0, 2, 3, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {kBE, 6, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {kPH, 8, {0, 1, 0}, {1, 0, 1}},
      {kPH, 1, {1, 0, 2}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    CKorstruct k;
    PlaceModel(k, 0, 3, 2, 3);
    k.m_groups[0].form[c.matrix] = static_cast<uint8_t>(c.form);
    k.m_groups[0].mode[c.matrix] = 1;
    for (int i = 0; i < k.m_nParamsPerGroup; ++i) k.FixParam(i);
    int mask[14] = {};
    mask[c.matrix] = 1;
    k.ApplyForms(mask, 0);
    const int base = k.GetMatrixBase(0, c.matrix);
    SCOPED_TRACE(testing::Message() << "matrix " << c.matrix << " form " << c.form);
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      EXPECT_EQ(k.m_params[base + i].nNumber, c.numbers[i]) << i;
      EXPECT_DOUBLE_EQ(k.m_params[base + i].dValue, c.values[i]) << i;
    }
  }
}

TEST(Model, FreeFixAndEqual) {
  // freeing the fixed third record after 1 2 gives 3 and shifts later numbers up
  CKorstruct k;
  PlaceModel(k, 4, 0, 1, 0);
  std::vector<int> start = {1, 2, 0, 3, 4};
  for (size_t i = 0; i < start.size(); ++i) k.m_params[i].nNumber = start[i];
  for (int i = 5; i < k.m_nParamsPerGroup; ++i) k.m_params[i].nNumber = 0;
  k.m_nFreeParams = 4;
  k.m_params[2].dValue = 0.5;
  k.m_params[2].dChange = 0.25;
  k.FreeParam(2);
  EXPECT_EQ(Numbers(k, 5), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(k.m_nFreeParams, 5);
  EXPECT_DOUBLE_EQ(k.m_params[2].dValue, 0.75);

  // a record equal to an earlier one gets a number of its own
  for (int i = 0; i < 5; ++i) k.m_params[i].nNumber = std::vector<int>{1, 2, 2, 3, 0}[i];
  k.m_nFreeParams = 3;
  k.FreeParam(2);
  EXPECT_EQ(Numbers(k, 5), (std::vector<int>{1, 2, 3, 4, 0}));
  EXPECT_EQ(k.m_nFreeParams, 4);

  // fixing one of two records sharing 2 keeps the partner and the count
  for (int i = 0; i < 5; ++i) k.m_params[i].nNumber = std::vector<int>{1, 2, 2, 3, 0}[i];
  k.m_nFreeParams = 3;
  k.FixParam(1);
  EXPECT_EQ(Numbers(k, 5), (std::vector<int>{1, 0, 2, 3, 0}));
  EXPECT_EQ(k.m_nFreeParams, 3);
  k.FixParam(2);
  EXPECT_EQ(Numbers(k, 5), (std::vector<int>{1, 0, 0, 2, 0}));
  EXPECT_EQ(k.m_nFreeParams, 2);

  // equal: the later record takes the source's number; a unique number leaves a gap closed
  k.m_params[0].dValue = 0.3;
  k.SetParamEqual(0, 3);
  EXPECT_EQ(Numbers(k, 5), (std::vector<int>{1, 0, 0, 1, 0}));
  EXPECT_EQ(k.m_nFreeParams, 1);
  EXPECT_DOUBLE_EQ(k.m_params[3].dValue, 0.3);
  EXPECT_EQ(k.GetParamStatus(3), 2);
  EXPECT_EQ(k.GetParamStatus(1), 0);
  k.m_params[4].nNumber = -5;
  EXPECT_EQ(k.GetParamStatus(4), 3);
}

TEST(Model, RenumberParams) {
  CKorstruct k;
  PlaceModel(k, 4, 0, 1, 0);
  for (int i = 0; i < k.m_nParamsPerGroup; ++i) k.m_params[i] = PARAMSTRUCT{};
  const int start[4] = {5, 0, 5, 9};
  for (int i = 0; i < 4; ++i) {
    k.m_params[i].nNumber = start[i];
    k.m_params[i].dMI = 3.0;
    k.m_params[i].dChange = 0.5;
  }
  k.RenumberParams();
  EXPECT_EQ(Numbers(k, 4), (std::vector<int>{1, 0, 1, 2}));
  EXPECT_EQ(k.m_nFreeParams, 2);
  EXPECT_DOUBLE_EQ(k.m_params[0].dMI, 3.0);
  EXPECT_DOUBLE_EQ(k.m_params[2].dMI, 3.0);
  EXPECT_DOUBLE_EQ(k.m_params[3].dMI, 0.0);
  EXPECT_DOUBLE_EQ(k.m_params[3].dChange, 0.0);
}

TEST(Model, VariableEdits) {
  CKorstruct k;
  PlaceModel(k, 3, 0, 1, 0);
  // removing a variable already out of the model changes nothing but re-derives the model
  k.m_params[0].nNumber = 77;
  k.RemoveVar(3, 0);
  EXPECT_EQ(k.m_nNX, 3);
  EXPECT_EQ(k.m_params[0].nNumber, 0);
  // removing x 0 moves the others down; adding it again makes it the last x
  k.RemoveVar(0, 0);
  EXPECT_EQ(k.m_observed[0].nOrder, -1);
  EXPECT_EQ(k.m_observed[1].nOrder, 0);
  EXPECT_EQ(k.m_observed[2].nOrder, 1);
  k.AddVar(0, 0);
  EXPECT_EQ(k.m_observed[0].nOrder, 2);
  EXPECT_EQ(k.m_nNX, 3);
  // the second of three x-variables becomes the last y-variable
  k.ChangeVarKind(2, 1, 0);
  EXPECT_EQ(k.m_nNX, 2);
  EXPECT_EQ(k.m_nNY, 1);
  EXPECT_EQ(k.m_observed[2].nOrder, kEndogenous);
  EXPECT_EQ(k.m_observed[1].nOrder, 0);
  EXPECT_EQ(k.m_observed[0].nOrder, 1);
  k.ChangeVarKind(2, 0, 0);
  EXPECT_EQ(k.m_observed[2].nOrder, 2);
  EXPECT_EQ(k.m_nNY, 0);
  k.SetVarNames(1, "Speed", nullptr, 0);
  EXPECT_STREQ(k.m_observed[1].szName, "Speed");
}

TEST(Model, FlagsAndAcrossGroups) {
  CKorstruct k;
  k.SetChangeFlags(1, 1, 2);
  EXPECT_EQ(k.SetChangeFlags(-1, 0, 1), 1);
  EXPECT_EQ(k.m_bRebuild[0], 1);
  EXPECT_EQ(k.m_bRebuild[1], 0);
  EXPECT_EQ(k.m_bRebuild[2], 2);  // 1 does not overwrite 2
  k.SetChangeFlags(2, -1, 0);
  EXPECT_EQ(k.m_bRebuild[0], 3);
  EXPECT_EQ(k.m_bRebuild[2], 0);
  k.SetChangeFlags2(2, 0, 2);
  EXPECT_EQ(k.m_bNamesEdited[0], 2);
  EXPECT_EQ(k.m_bNamesEdited[1], 0);

  k.m_nGroups = 2;
  PlaceModel(k, 2, 0, 1, 0);
  const int lx = k.GetParamIndex(0, kLX, 0, 0);
  EXPECT_EQ(k.TestParamAcrossGroups(lx, 0, 0), 0);
  EXPECT_EQ(k.TestParamAcrossGroups(lx, 0, 2), 1);
  EXPECT_EQ(k.TestParamAcrossGroups(lx, 0, 3), 0);
  k.m_fMIThreshold = 3.84f;
  k.m_params[lx + k.m_nParamsPerGroup].dMI = -5.0;
  EXPECT_EQ(k.TestParamAcrossGroups(lx, 1, 0), 1);
  k.FreeParamAllGroups(kLX, 0, 0);
  EXPECT_GT(k.m_params[lx].nNumber, 0);
  EXPECT_EQ(k.m_params[lx + k.m_nParamsPerGroup].nNumber, k.m_params[lx].nNumber);
  k.FixParamAllGroups(kLX, 0, 0);
  EXPECT_EQ(k.m_params[lx + k.m_nParamsPerGroup].nNumber, 0);
}

TEST(Keywords, TablesByCode) {
  EXPECT_STREQ(g_formKeys[5], "SY");
  EXPECT_STREQ(g_modeKeys[2], "IN");
  EXPECT_STREQ(g_formKeys[0], "ID");
  EXPECT_STREQ(g_matrixKeys[16], "SI");
  EXPECT_STREQ(g_outputKeys[0 + 1], "PC");
  EXPECT_STREQ(g_dataKindKeys[5], "AM");
  EXPECT_STREQ(g_dataLineKeys[5], "=");
  EXPECT_STREQ(g_methodNames[6], "Diagonally Weighted Least Squares");
  EXPECT_STREQ(g_dataKindNames[7], "Asymptotic Variances");
  EXPECT_EQ(FindKey(g_lineKeys, 34, "ou ME=ML"), 32);
  EXPECT_EQ(FindKey(g_lineKeys, 34, "XX"), -1);
}

}  // namespace
}  // namespace korpath
