// The data view's Graphs menu: the variables to draw come from the grid or a plot dialog.
#include <cstdint>

#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "kordata/plot_dialogs.h"

namespace kordata {

// With no selected column the grid's reply is negative once cast to 16 bits, and that sign is what
// sends control to the dialog.
void CDataView::OnGraphUnivariate() {
  // a selected grid column is drawn at once; without one the dialog asks
  const int column = static_cast<int16_t>(grid_->SendMessage(1116, 0, 0) & 0xFFFF);
  UNIVARIATE_PLOTS_TYPE kind = kPlotDefault;
  // The column counts within the shown page, so the page offset turns it into a data index: column
  // 2 of page 1 is variable kPageColumns + 2.
  int var = column + kPageColumns * nColPage_, normal = 0, curve = 0, intervals = 15;
  if (column < 0) {
    CUnivariatePlotsDlg dlg;
    dlg.SetView(this);
    dlg.OnInitDialog();
    if (korapp::services().runModal(dlg, CUnivariatePlotsDlg::IDD) != IDOK) return;
    var = dlg.m_nVar;
    curve = dlg.m_bCurve;
    normal = dlg.m_bNormal;
    intervals = dlg.m_nIntervals;
    kind = dlg.GetPlotKind();
  }
  const GALVIRSTRUCT* g = doc_->GetGalvir();
  // var counts from 0 and nCaseWeightVar from 1: weight variable 3 refuses var 2, while 0 gives -1
  // and refuses none.
  if (var < 0 || var >= g->nVars || var == g->nCaseWeightVar - 1) return;
  doc_->ProcessData_Univariate(kind, var, normal, curve, intervals);
}

void CDataView::OnGraphBivariate() {
  CBivariatePlotsDlg dlg;
  dlg.SetView(this);
  dlg.OnInitDialog();
  if (korapp::services().runModal(dlg, CBivariatePlotsDlg::IDD) == IDCANCEL) return;
  const int kind = dlg.m_nKind == 0 ? 1 : dlg.m_nKind;
  for (int y : dlg.m_aY)
    for (int x : dlg.m_aX) {
      // The 3D chart takes y before x, the other plots x before y.
      if (kind == 4) doc_->ProcessData_3DChart(y, x, 4);
      else doc_->ProcessData_Bivar(x, y, kind);
    }
}

void CDataView::OnGraphMultivariate() {
  CScatterMatrixDlg dlg;
  dlg.SetView(this);
  dlg.OnInitDialog();
  if (korapp::services().runModal(dlg, CScatterMatrixDlg::IDD) == IDCANCEL) return;
  const int n = dlg.GetCount();
  // Slot 0 carries the mark and the variables follow, so three variables are passed as a list of
  // four.
  std::vector<int> list(static_cast<size_t>(n) + 1);
  list[0] = dlg.GetMark();
  dlg.GetVars(list.data() + 1);
  doc_->ProcessData_MatrixPlot(n + 1, list.data());
}

}  // namespace kordata
