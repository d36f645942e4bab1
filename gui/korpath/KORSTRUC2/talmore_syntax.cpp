// The TALMORE command file of a model: per group the heading, observed variables, data
// source, sample size, latent variables, relationships and Set and Equal sentences; the
// option sentences after the first group; "End of Problem " at the end.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "korpath/keywords.h"
#include "korpath/korstruct.h"
#include "korutils/replace_ext.h"
#include "korutils/utils.h"
#include "text.h"

namespace korpath {

namespace {

// A blank name also counts as having the prefix, so the caller writes it unchanged. The match
// ignores case and leading spaces and looks at five letters only, so "group A" and "Groups" both
// stay as they are, while "Men" becomes "Group Men".
bool StartsWithGroup(const std::string& name) {
  size_t a = 0;
  while (a < name.size() && name[a] == ' ') ++a;
  if (a == name.size()) return true;
  return strncasecmp(name.c_str() + a, "Group", 5) == 0;
}

// Absolute tolerance of 1e-9, not relative. It decides below whether a value is zero and whether
// it repeats the one of the previous group.
bool Same(double a, double b) { return std::fabs(a - b) <= VALUE_TOLERANCE; }

}  // namespace

// Writes the groups in order into a CSyntaxFile, which replaces `path` only on Commit, so a
// failure part way leaves the old command file in place. The first group is written in full; the
// relationships of later groups hold only what differs from the group before. File time and model
// file are dealt with after a successful commit. Returns 1 when written, else 0.
int CKorstruct::BuildTalmoreSyntax(const char* path, int source) {
  const std::string dsf = korutils::ReplaceExt(path, ".DSF");
  if (!SyntaxPathUsable(dsf)) return 0;
  CSyntaxFile out(path);
  if (out.file() == nullptr) return 0;
  std::FILE* f = out.file();
  for (int g = 0; g < m_nGroups; ++g) {
    const GROUPSTRUCT& grp = m_groups[static_cast<size_t>(g)];
    // With a single group the model's title is the heading. With several, each group has its own
    // heading, and a blank line separates it from the group before.
    if (m_nGroups == 1) {
      WriteLine(Cut(m_szTitle, 79).c_str(), f, 1);
    } else {
      if (g > 0) WriteLine("", f, 1);
      const std::string name = Cut(grp.szName, 79);
      WriteLine((StartsWithGroup(name) ? name : "Group " + name).c_str(), f, 1);
    }
    if (g == 0 && m_szComments[0] != '\0') WriteLine(Cut(m_szComments, sizeof m_szComments).c_str(), f, 1);
    if (grp.bFromFile == 1 || (dsf.empty() && grp.szDataFile[0] == '\0')) {
      WriteLine("Observed Variables", f, 1);
      WriteLine(NameList(m_observed, m_nObserved).c_str(), f, 0);
    }
    // The data source has three cases: no file of its own means the .DSF beside the command file,
    // a group that reads a system file names that one, and anything else is named by kind. Kinds
    // above 2 share entry 3 of the name table, so KM and PM get the same words.
    const std::string file = Cut(grp.szDataFile, sizeof grp.szDataFile);
    if (file.empty())
      WriteLine(Format("SYSTEM FILE from file '%s'", dsf.c_str()).c_str(), f, 1);
    else if (ReadsSystemFile(grp))
      WriteLine(Format("SYSTEM FILE from file '%s'", file.c_str()).c_str(), f, 1);
    else
      WriteLine(Format("%s from file '%s'", g_dataKindNames[grp.nDataKind > 2 ? 3 : grp.nDataKind],
                       file.c_str()).c_str(), f, 1);
    WriteExtraLines(f, g);
    if (grp.bFromFile == 1 && grp.nMeansOrder != 0 && grp.nSDOrder == 0)
      WriteLine(Format("%s From File '%s' ", "Means", file.c_str()).c_str(), f, 1);
    // Kinds 1 and 2 take entries 6 and 7 of the name table. Kinds 3 and 4 take keys 13 and 14, WM
    // and DM. Another kind would index outside what these tables hold for weights, hence the range
    // test.
    if (grp.nWeightKind >= 1 && grp.nWeightKind <= 4) {
      const std::string weights = Cut(grp.szWeightFile, sizeof grp.szWeightFile);
      // WM and DM have no sentence: a comment names the file.
      std::string line = grp.nWeightKind <= 2
                             ? Format("%s From File '%s'", g_dataKindNames[5 + grp.nWeightKind], weights.c_str())
                             : Format("!%s %s", g_dataKindKeys[10 + grp.nWeightKind], weights.c_str());
      // The weight sentence is kept only as a comment when the group's matrix comes from a system
      // file.
      if (grp.nWeightKind <= 2 && ReadsSystemFile(grp)) line = "!" + line;
      WriteLine(line.c_str(), f, 1);
    }
    if (grp.nObs > 0) WriteLine(Format("Sample Size = %d", grp.nObs).c_str(), f, 1);
    // Latent variables.
    if (m_nNE > 0 || m_nNK > 0) {
      // Variables placed in the model are listed eta first, then ksi. The branch below serves a
      // model that places none and lists the latent variables as they are stored.
      std::string text = "Latent Variables  ";
      int count = 0;
      for (int k = 0; k < m_nNE + m_nNK; ++k) {
        const bool eta = k < m_nNE;
        text += QuotedName(GetVarByKind(g, eta ? 0 : 1, eta ? k : k - m_nNE)) + " ";
        ++count;
        // Line breaks go into the text itself, after every ninth name and after the last, so 11
        // names give lines of 9 and 2. That is why the text is then written with 0 further breaks.
        // A ninth name that is also the last gets one break, not two.
        if (count % 9 == 0 || (eta && k == m_nNE - 1 && m_nNK == 0) || k == m_nNE + m_nNK - 1) text += "\n";
      }
      WriteLine(text.c_str(), f, 0);
    } else if (m_nLatent > 0) {
      std::string text = "Latent Variables  ";
      for (int i = 0; i < m_nLatent; ++i) {
        text += QuotedName(&m_latent[static_cast<size_t>(i)]) + " ";
        if ((i + 1) % 9 == 0 || i == m_nLatent - 1) text += "\n";
      }
      WriteLine(text.c_str(), f, 0);
    }
    WriteRelationships(f, g);
    // Dropped constraints silence the Equal sentences only with several groups. A single group
    // still gets them, except for PH, which WriteEqualSentences leaves out itself.
    if (!(m_bDropConstraints && m_nGroups > 1)) WriteEqualSentences(f, g);
    if (g == 0) {
      if (m_bPathDiagram || source == 2) WriteLine("Path Diagram", f, 1);
      if (m_bKorvelOutput) WriteOULine(f, 0);
      else WriteTalmoreOptions(f);
    }
  }
  WriteLine("End of Problem ", f, 1);
  const bool written = out.Commit();
  // The request to drop constraints holds for one build. It is cleared after the groups are
  // written, since the writers above read it, and also when the commit failed.
  m_bDropConstraints = 0;
  if (!written) return 0;
  SetChangeFlags(-1, 0, -1);
  // Taken after the commit, because only then does `path` carry the time of the new file.
  m_nFileTime[1] = FileTime(path);
  if (m_bRebuild[0]) WriteMSF(korutils::ReplaceExt(path, ".MSF").c_str(), m_bPathDiagram);
  return 1;
}

// Writes a sentence only for an option that departs from its default, so a model with 2 decimals,
// 250 iterations, admissibility 20 and method 0 (ML) yields none for these four.
int CKorstruct::WriteTalmoreOptions(std::FILE* f) {
  if (m_bWidePrint) WriteLine("Wide Print", f, 1);
  if (m_bPrint[1]) WriteLine("Print Residuals", f, 1);
  if (m_nDecimals != kDefaultDecimals) WriteLine(Format("Number of Decimals = %d", m_nDecimals).c_str(), f, 1);
  // 0 is written as "Off", not as a number. The formatted string is a temporary that lives until
  // the end of the statement, so its pointer stays valid during the call.
  if (m_nAdmissibility != kDefaultAdmissibility)
    WriteLine(m_nAdmissibility == 0 ? "Admissibility Check = Off "
                                    : Format("Admissibility Check = %d ", m_nAdmissibility).c_str(),
              f, 1);
  // 0 and -1 count as not set, like the default of 250.
  if (m_nIterations != 0 && m_nIterations != -1 && m_nIterations != kDefaultIterations)
    WriteLine(Format("Iterations = %d ", m_nIterations).c_str(), f, 1);
  if (m_bSave[16]) WriteLine(Format("Save Sigma in File %s", Cut(m_szSaveFile[16], 64).c_str()).c_str(), f, 1);
  if (m_bCrossValidate)
    WriteLine(("Crossvalidate File " + Cut(m_szCrossValidateFile, 64)).c_str(), f, 1);
  if (m_nMethod > 0 && m_nMethod < 7)
    WriteLine(Format("Method of Estimation: %s", g_methodNames[m_nMethod]).c_str(), f, 1);
  return 1;
}

// ---------------------------------------------------------------- relationships

namespace {

// Row and column variables of an element (positions from 0).
struct Names {
  // Refers to the model, not a copy, so an instance must not outlive the writer that makes it.
  CKorstruct& k;
  int g;
  std::string Row(int m, int r) {
    switch (m) {
      case kLY: case kTE: return QuotedName(k.GetRowVar(g, kLY, r));
      case kLX: case kTD: case kTH: return QuotedName(k.GetRowVar(g, kLX, r));
      case kBE: case kGA: case kPS: return QuotedName(k.GetVarByKind(g, 2, r));
      default: return QuotedName(k.GetVarByKind(g, 3, r));  // PH KA
    }
  }
  std::string Col(int m, int c) {
    switch (m) {
      case kLY: return QuotedName(k.GetVarByKind(g, 0, c));
      case kLX: return QuotedName(k.GetVarByKind(g, 1, c));
      case kBE: return QuotedName(k.GetVarByKind(g, 2, c));
      case kGA: return QuotedName(k.GetVarByKind(g, 3, c));
      case kTH: return QuotedName(k.GetRowVar(g, kLY, c));  // the y-variable of the column
      // PH, PS, TE and TD are symmetric: a column stands for the same variable as the row of that
      // number.
      default: return Row(m, c);
    }
  }
};

}  // namespace

// Turns the matrices into sentences: paths from LY to GA first, then the means KA, the covariances
// PH and the error terms PS to TH. In later groups an element is compared with the same element
// one group back, and an unchanged one is left out.
int CKorstruct::WriteRelationships(std::FILE* f, int g) {
  Names names{*this, g};
  const int per = m_nParamsPerGroup;
  // The same element in the previous group lies one group's worth of records earlier. In the first
  // group that index would fall before the array, so each use must be guarded by a test of g.
  const auto prev = [&](int idx) -> const PARAMSTRUCT& { return m_params[static_cast<size_t>(idx - per)]; };
  const auto plain = [&](double v) { return Format("%.*f", m_nDecimals, v); };
  WriteLine("Relationships", f, 1);
  const bool divided = g == 0 && m_nGroups > 1 && m_bDropConstraints && m_bLatentMeans;
  // The intercept matrix that belongs to LY, LX, BE and GA in turn; BE has none.
  const int intercept[4] = {kTY, kTX, -1, kAL};
  for (int m = kLY; m <= kGA; ++m) {
    if (m_dim[m].size <= 0) continue;
    for (int r = 0; r < m_dim[m].rows; ++r) {
      int count = 0;
      std::string line;
      for (int c = 0; c < m_dim[m].cols; ++c) {
        // The left side is rebuilt for each column until a term has been written, and again after
        // a full line, so a continuation is a complete sentence of its own. A free intercept new
        // to this group adds CONST and counts as one of the nine terms: with CONST and 12 paths
        // the first line holds 8 paths and the second 4.
        if (count == 0) {
          const bool constLine = divided && ((m_nNK > 0 && m_nNX > 0 && m_nNE == 0) ||
                                             (m_nNE > 0 && m_nNY > 0 && m_nNK == 0));
          line = names.Row(m, r) + (constLine ? " = CONST " : " = ");
          const int v = intercept[m];
          if (v >= 0 && m_dim[v].size > 0) {
            const int idx = GetParamIndex(g, v, r, 0);
            const PARAMSTRUCT& p = m_params[static_cast<size_t>(idx)];
            if (p.nNumber > 0 && (g == 0 || prev(idx).nNumber != p.nNumber)) {
              line += "CONST ";
              count = 1;
            }
          }
        }
        const int idx = GetParamIndex(g, m, r, c);
        const PARAMSTRUCT& p = m_params[static_cast<size_t>(idx)];
        bool term = false;
        std::string text;
        if (p.nNumber == 0) {
          // A fixed path of zero is no path and gives no term. A nonzero one is written as a
          // factor, 1 with 2 decimals becoming "1.00*", unless the previous group fixed it at the
          // same value or holds a negative number there.
          term = !Same(p.dValue, 0.0) &&
                 !(g > 0 && ((prev(idx).nNumber == 0 && Same(prev(idx).dValue, p.dValue)) || prev(idx).nNumber < 0));
          text = plain(p.dValue) + "*";
        } else if (p.nNumber > 0) {
          // A number shared with the previous group means the parameter is common to both, so
          // nothing is repeated. A nonzero start value goes in parentheses, "(0.50)*", which sets
          // it apart from a fixed value; it is written only while m_bNoStart is set.
          term = !(g > 0 && prev(idx).nNumber == p.nNumber);
          if (!Same(p.dValue, 0.0) && m_bNoStart) text = "(" + plain(p.dValue) + ")*";
        }
        const bool last = c == m_dim[m].cols - 1;
        if (term) {
          line += text + names.Col(m, c) + " ";
          ++count;
          if (count % 9 == 0 || last) {
            WriteLine(line.c_str(), f, 1);
            count = 0;
          }
        } else if (last && count > 0) {
          WriteLine(line.c_str(), f, 1);
        }
      }
    }
  }
  if (m_dim[kKA].size > 0)
    for (int r = 0; r < m_dim[kKA].rows; ++r) {
      const int idx = GetParamIndex(g, kKA, r, 0);
      const PARAMSTRUCT& p = m_params[static_cast<size_t>(idx)];
      if (p.nNumber > 0 && (g == 0 || prev(idx).nNumber != p.nNumber))
        WriteLine(Format("%s = CONST", names.Row(kKA, r).c_str()).c_str(), f, 1);
    }
  if (m_nModelType != 2 && m_nModelType != 5 && m_dim[kPH].size > 0)
    for (int r = 0; r < m_dim[kPH].rows; ++r)
      for (int c = 0; c <= r; ++c) {
        const int idx = GetParamIndex(g, kPH, r, c);
        const PARAMSTRUCT& p = m_params[static_cast<size_t>(idx)];
        const std::string a = names.Row(kPH, r), b = names.Row(kPH, c);
        const std::string what = r != c ? Format("Set the Covariances of %s and %s ", a.c_str(), b.c_str())
                                        : Format("Set the Variance of %s ", a.c_str());
        // The first group states every fixed element and passes over free ones. Later groups state
        // a value only where the element was free or had another value, and "Free" only where its
        // number changed.
        if (p.nNumber == 0) {
          if (g == 0 || prev(idx).nNumber > 0 || (prev(idx).nNumber == 0 && !Same(prev(idx).dValue, p.dValue)))
            WriteLine((what + "to " + plain(p.dValue)).c_str(), f, 1);
        } else if (p.nNumber > 0 && g > 0 && prev(idx).nNumber != p.nNumber) {
          WriteLine((what + "Free ").c_str(), f, 1);
        }
      }
  const bool fixedErrorsOff = m_bDropConstraints && m_nNK + m_nNE == 0 && m_nGroups == 1;
  for (int m = kPS; m <= kTH; ++m) {
    if (m_dim[m].size <= 0) continue;
    for (int r = 0; r < m_dim[m].rows; ++r)
      for (int c = 0; c < (m == kTH ? m_dim[m].cols : r + 1); ++c) {
        const int idx = GetParamIndex(g, m, r, c);
        const PARAMSTRUCT& p = m_params[static_cast<size_t>(idx)];
        const std::string a = names.Row(m, r), b = names.Col(m, c);
        // TH pairs an x-variable with a y-variable, so equal row and column numbers there still
        // mean a covariance.
        const bool diagonal = m != kTH && r == c;
        const std::string what = diagonal ? Format("Set the Error Variance of %s ", a.c_str())
                                          : Format("Set the Error Covariance of %s and %s ", a.c_str(), b.c_str());
        if (p.nNumber > 0) {
          // In the first group variances and covariances are treated in opposite ways: a free
          // covariance is written and a free variance is not, while a fixed variance is written
          // and a fixed covariance is not. So TE(2,2) fixed at 0.25 gives a sentence, and TE(2,1)
          // fixed at 0 gives none.
          if ((g == 0 && !diagonal) || (g > 0 && prev(idx).nNumber != p.nNumber))
            WriteLine((what + "Free ").c_str(), f, 1);
        } else if (p.nNumber == 0 && !fixedErrorsOff) {
          if (m == kTH && r == c && (m_bDropConstraints || m_nNX > m_nNK)) continue;
          const bool write = g == 0 ? diagonal
                                    : prev(idx).nNumber > 0 ||
                                          (prev(idx).nNumber == 0 && !Same(prev(idx).dValue, p.dValue));
          if (write) WriteLine((what + "to " + plain(p.dValue)).c_str(), f, 1);
        }
      }
  }
  // One sentence gives every latent variable, eta before ksi, a constant in each group after the
  // first.
  if (g > 0 && m_nGroups > 1 && m_bDropConstraints && m_bLatentMeans && m_nNE + m_nNK > 0) {
    std::string line;
    for (int k = 0; k < m_nNE; ++k) line += QuotedName(GetVarByKind(g, 0, k)) + " ";
    for (int k = 0; k < m_nNK; ++k) line += QuotedName(GetVarByKind(g, 1, k)) + " ";
    WriteLine((line + " = CONST").c_str(), f, 1);
  }
  return 1;
}

// Writes one sentence for each pair of elements of a matrix that share a free parameter number, so
// three equal elements give three sentences. Pairs are sought only within one matrix of one group.
int CKorstruct::WriteEqualSentences(std::FILE* f, int g) {
  Names names{*this, g};
  for (int m = kLY; m <= kTH; ++m) {
    if (m_dim[m].size <= 0 || (m == kPH && m_bDropConstraints)) continue;
    const int base = GetMatrixBase(g, m);
    for (int i = 0; i < m_dim[m].size; ++i) {
      const PARAMSTRUCT& pi = m_params[static_cast<size_t>(base + i)];
      if (pi.nNumber <= 0) continue;
      for (int j = i + 1; j < m_dim[m].size; ++j) {
        const PARAMSTRUCT& pj = m_params[static_cast<size_t>(base + j)];
        if (pj.nNumber != pi.nNumber) continue;
        // Records count rows and columns from 1, Names from 0.
        const std::string ri = names.Row(m, pi.nRow - 1), ci = names.Col(m, pi.nCol - 1);
        const std::string rj = names.Row(m, pj.nRow - 1), cj = names.Col(m, pj.nCol - 1);
        // A path runs from the column variable to the row variable. A pair is passed over when
        // either path would lead from a name to itself.
        if (m <= kGA) {
          if (cj != rj && ci != ri)
            WriteLine(Format("Set the Path from %s to %s and the Path from %s to %s Equal", cj.c_str(),
                             rj.c_str(), ci.c_str(), ri.c_str()).c_str(), f, 1);
          continue;
        }
        const char* kind = m == kPH ? "" : "Error ";
        const bool dj = m != kTH && pj.nRow == pj.nCol, di = m != kTH && pi.nRow == pi.nCol;
        // An off-diagonal element with the same name on both sides would read as a covariance of a
        // variable with itself.
        if (!di && ri == ci) continue;
        std::string line = dj ? Format("Set the %sVariance of %s ", kind, rj.c_str())
                              : Format("Set the %sCovariance of %s and %s ", kind, rj.c_str(), cj.c_str());
        line += di ? Format("and the %sVariance of %s Equal", kind, ri.c_str())
                   : Format("and the %sCovariance of %s and %s Equal", kind, ri.c_str(), ci.c_str());
        WriteLine(line.c_str(), f, 1);
      }
    }
  }
  return 1;
}

}  // namespace korpath
