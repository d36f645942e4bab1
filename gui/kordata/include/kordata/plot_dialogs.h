// KorData: the dialogs of the Graphs menu (Univariate Plots, Bivariate Plots, Scatter Plot
// Matrix).  Each is made without a parent, given the view by SetView, and initialised by
// OnInitDialog before it runs; the results are read after it ends.
#pragma once

#include <vector>

#include "kordata/galvir_dialogs.h"
#include "kordata/plot_types.h"

namespace kordata {

// The plot dialogs' base: the calling view and its data set.
class CPlotDlg : public CGalvirDlg {
 public:
  explicit CPlotDlg(const char* caption) : CGalvirDlg(nullptr, caption) {}
  void SetView(CDataView* view) { m_pView = view; }
  CDataView* m_pView = nullptr;
  const GALVIRSTRUCT* m_pGalvir = nullptr;

 protected:
  // Takes the view's data set; false without one.
  bool TakeDataSet();
  bool IsOrdinal(int var) const;
  // Index of `name` among the variables (case ignored, first match); -1 when none.
  int IndexOf(const QString& name) const;
};

// Univariate Plots (IDD 1240).
class CUnivariatePlotsDlg : public CPlotDlg {
 public:
  static constexpr int IDD = 1240;
  CUnivariatePlotsDlg();
  void OnInitDialog();
  bool DoDataExchange();  // controls to members; false, after a message, when 1311 is refused
  void OnSelChangeVars();
  void UpdateChartKeys();
  void UpdateOK();
  bool OnOK();
  UNIVARIATE_PLOTS_TYPE GetPlotKind() const { return m_nPlotKind; }
  UNIVARIATE_PLOTS_TYPE m_nPlotKind = kPlotDefault;
  int m_bCurve = 0, m_bNormal = 0, m_nIntervals = 15, m_nChart = -1, m_nVar = -1;
  bool m_bValid = true;

 private:
  std::vector<int> entries_;  // variable of each list entry
};

// Bivariate Plots (IDD 1238).
class CBivariatePlotsDlg : public CPlotDlg {
 public:
  static constexpr int IDD = 1238;
  CBivariatePlotsDlg();
  void OnInitDialog();
  void OnSelChangeVars();
  void OnSelectY();
  void OnSelectX();
  void OnRemoveY();
  void OnRemoveX();
  // A chart box (1320-1323) ticked or cleared.
  void OnChartBox(int id);
  void UpdateOK();
  void OnOK();
  std::vector<int> m_aX, m_aY;
  int m_nKind = 0;
};

// Scatter Plot Matrix (IDD 1348).
class CScatterMatrixDlg : public CPlotDlg {
 public:
  static constexpr int IDD = 1348;
  CScatterMatrixDlg();
  void OnInitDialog();
  void OnAdd();
  void OnRemove();
  void OnAddMark();
  void OnRemoveMark();
  void UpdateRules();
  void OnOK();
  int GetCount() const { return static_cast<int>(m_aVars.size()); }
  void GetVars(int* out) const;
  int GetMark() const { return m_nMark; }
  std::vector<int> m_aVars;
  int m_nMark = -1;
};

}  // namespace kordata
