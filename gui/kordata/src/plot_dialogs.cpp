/*
 * Lets the user pick variables and chart types for univariate plots, bivariate plots and a scatter
 * plot matrix, and leaves the choice in member fields once the dialog is accepted. Each
 * constructor builds widgets known by numeric ids, and OnInitDialog then takes the data set from
 * the view and fills the variable list. From there, selections and clicks recompute which buttons
 * are enabled, so Plot stays disabled until enough has been chosen. The OnOK methods lean on that
 * gate, and -1 stands for no variable.
 */
#include "kordata/plot_dialogs.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <utility>

#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "korutils/dialog_layout.h"

namespace kordata {

namespace {

// Plot and Cancel in a column at the right of the dialog's row `to`.
QPushButton* okButton(CGalvirDlg* dlg, QBoxLayout* to) {
  // The column is appended to the row, so callers add their other columns first. Cancel is wired
  // here, while Plot is returned unconnected so that each dialog can run its own OnOK before
  // accepting.
  QVBoxLayout* column = korutils::addButtonColumn(to);
  auto* ok = new QPushButton("Pl&ot", dlg);
  ok->setObjectName(QString::number(IDOK));
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", dlg);
  cancel->setObjectName(QString::number(IDCANCEL));
  QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
  column->addWidget(ok);
  column->addWidget(cancel);
  return ok;
}

}  // namespace

bool CPlotDlg::TakeDataSet() {
  m_pGalvir = m_pView ? m_pView->GetDataDoc()->GetGalvir() : nullptr;
  galvir_ = m_pGalvir;
  return m_pGalvir != nullptr;
}

// An index outside 0 to nVars - 1 gives false, so callers can pass the -1 of IndexOf or of an
// empty selection without testing it first.
bool CPlotDlg::IsOrdinal(int var) const {
  return m_pGalvir && var >= 0 && var < m_pGalvir->nVars && m_pGalvir->pVarDesc[static_cast<size_t>(var)].nType == 0;
}

// The first name that matches with case ignored wins, and the result is a zero-based index into
// pVarDesc. No data set and no match both give -1.
int CPlotDlg::IndexOf(const QString& name) const {
  if (!m_pGalvir) return -1;
  for (int k = 0; k < m_pGalvir->nVars; ++k)
    if (QString::fromLocal8Bit(m_pGalvir->pVarDesc[static_cast<size_t>(k)].szName.c_str())
            .compare(name, Qt::CaseInsensitive) == 0)
      return k;
  return -1;
}

// ---- Univariate Plots ----

CUnivariatePlotsDlg::CUnivariatePlotsDlg() : CPlotDlg("Univariate Plots") {
  auto* top = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  top->addLayout(left);
  QListWidget* vars = addList(left, 1029, nullptr, false);
  QObject::connect(vars, &QListWidget::itemSelectionChanged, this, [this] { OnSelChangeVars(); });
  auto* right = new QVBoxLayout;
  top->addLayout(right);
  for (auto [id, text] : {std::pair{1307, "&Bar chart"}, std::pair{1305, "&Pie chart"}})
    QObject::connect(addRadio(right, id, text), &QRadioButton::clicked, this, [this] { UpdateOK(); });
  auto* box = new QGroupBox(" Histogram ", this);
  box->setObjectName("1312");
  auto* hist = new QVBoxLayout(box);
  addCheck(hist, 1309, "&Interpolated curve overlay");
  addCheck(hist, 1310, "&Normal curve overlay");
  addEdit(hist, 1311, nullptr)->setText("15");
  hist->addWidget(new QLabel("The default number of class intervals for a histogram is 15. This number may be changed "
                             "to a  smaller value in the range of 5-14.",
                             box));
  right->addWidget(box);
  // accept runs only when OnOK returns true, so a class interval count outside 5 to 15 keeps the
  // dialog open.
  QObject::connect(okButton(this, top), &QPushButton::clicked, this, [this] {
    if (OnOK()) accept();
  });
}

// entries_ is filled in step with the list, one variable index per row, because skipping the
// weight variable makes row numbers and variable indexes drift apart.
void CUnivariatePlotsDlg::OnInitDialog() {
  if (!TakeDataSet()) return;
  auto* list = Item<QListWidget>(1029);
  list->clear();
  entries_.clear();
  for (int k = 0; k < m_pGalvir->nVars; ++k) {
    // nCaseWeightVar is one-based: with the value 3, index 2 is skipped and entries_ holds 0, 1,
    // 3, so row 2 stands for index 3. A value of 0 gives -1, which no k equals, so nothing is
    // skipped.
    if (k == m_pGalvir->nCaseWeightVar - 1) continue;  // the weight variable is left out
    list->addItem(QString::fromLocal8Bit(m_pGalvir->pVarDesc[static_cast<size_t>(k)].szName.c_str()));
    entries_.push_back(k);
  }
  UpdateChartKeys();
  UpdateOK();
}

bool CUnivariatePlotsDlg::DoDataExchange() {
  const int row = Item<QListWidget>(1029)->currentRow();
  // A list can keep a current row after its selection is gone, so both are tested before entries_
  // is looked up.
  const bool selected = row >= 0 && Item<QListWidget>(1029)->item(row)->isSelected();
  m_nVar = selected && row < static_cast<int>(entries_.size()) ? entries_[static_cast<size_t>(row)] : -1;
  m_bCurve = Item<QCheckBox>(1309)->isChecked() ? 1 : 0;
  m_bNormal = Item<QCheckBox>(1310)->isChecked() ? 1 : 0;
  m_nChart = Item<QRadioButton>(1307)->isChecked() ? 0 : Item<QRadioButton>(1305)->isChecked() ? 1 : -1;
  long n = 15;
  m_bValid = ReadLong(Item<QLineEdit>(1311), 5, 15, n);
  if (m_bValid) m_nIntervals = static_cast<int>(n);
  return m_bValid;
}

// The exchange has to come first, since UpdateChartKeys decides from m_nVar and would otherwise
// follow the previous selection.
void CUnivariatePlotsDlg::OnSelChangeVars() {
  DoDataExchange();
  UpdateChartKeys();
  UpdateOK();
}

void CUnivariatePlotsDlg::UpdateChartKeys() {
  const bool chosen = m_nVar >= 0, ordinal = IsOrdinal(m_nVar);
  for (int id : {1307, 1305}) EnableItem(id, chosen && ordinal);
  for (int id : {1312, 1309, 1310, 1311}) EnableItem(id, chosen && !ordinal);
}

// An ordinal variable also needs bar or pie chosen; a histogram needs only the variable. The
// interval count is not weighed here but checked when Plot is pressed.
void CUnivariatePlotsDlg::UpdateOK() {
  DoDataExchange();
  EnableItem(IDOK, m_nVar >= 0 && (!IsOrdinal(m_nVar) || m_nChart >= 0));
}

bool CUnivariatePlotsDlg::OnOK() {
  if (!DoDataExchange()) return false;
  if (IsOrdinal(m_nVar)) {
    if (m_nChart == 0) m_nPlotKind = kPlotBarChart;
    if (m_nChart == 1) m_nPlotKind = kPlotPieChart;
  } else {
    m_nPlotKind = kPlotHistogram;
  }
  return true;
}

// ---- Bivariate Plots ----

CBivariatePlotsDlg::CBivariatePlotsDlg() : CPlotDlg("Bivariate Plots") {
  auto* top = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  top->addLayout(left);
  QListWidget* vars = addList(left, 1313, "List of variables", false);
  QObject::connect(vars, &QListWidget::itemSelectionChanged, this, [this] { OnSelChangeVars(); });
  auto* middle = new QVBoxLayout;
  top->addLayout(middle);
  auto [yButtons, yList] = addButtonsBesideList(middle);
  QObject::connect(addButton(yButtons, 1302, "Select &>>"), &QPushButton::clicked, this, [this] { OnSelectY(); });
  addList(yList, 1318, "Y variable:", false);
  QObject::connect(addButton(yButtons, 1315, "&<< Remove"), &QPushButton::clicked, this, [this] { OnRemoveY(); });
  auto [xButtons, xList] = addButtonsBesideList(middle);
  QObject::connect(addButton(xButtons, 1231, "&Select >>"), &QPushButton::clicked, this, [this] { OnSelectX(); });
  addList(xList, 1319, "X  variable:", false);
  QObject::connect(addButton(xButtons, 1317, "<< &Remove"), &QPushButton::clicked, this, [this] { OnRemoveX(); });
  auto* right = new QVBoxLayout;
  top->addLayout(right);
  for (auto [id, text] : {std::pair{1320, "&Box and Whisker Plot"}, std::pair{1321, "&3D Bar Chart"},
                          std::pair{1322, "&Scatter Plot"}, std::pair{1323, "&Line Plot"}}) {
    // Lambdas could not capture a structured binding before C++20, hence the plain copy of the id.
    const int box = id;
    QObject::connect(addCheck(right, id, text), &QCheckBox::clicked, this, [this, box] { OnChartBox(box); });
  }
  // OnOK has no result to test here, so the dialog relies on UpdateOK having enabled Plot only for
  // a complete choice.
  QObject::connect(okButton(this, top), &QPushButton::clicked, this, [this] {
    OnOK();
    accept();
  });
}

void CBivariatePlotsDlg::OnInitDialog() {
  // OnOK appends to these vectors, so they are emptied first, even when no data set is found; a
  // second opening would otherwise carry old indexes along.
  m_aX.clear();
  m_aY.clear();
  if (!TakeDataSet()) return;
  Item<QListWidget>(1313)->clear();
  fillVariables(Item<QListWidget>(1313));
  OnSelChangeVars();
  EnableItem(1315, false);
  EnableItem(1317, false);
  UpdateOK();
}

void CBivariatePlotsDlg::OnSelChangeVars() {
  const bool selected = !Item<QListWidget>(1313)->selectedItems().isEmpty();
  EnableItem(1302, selected);
  EnableItem(1231, selected);
}

// Clearing before adding keeps the Y role at one variable at most: a new choice replaces the old.
// The name stays in the source list.
void CBivariatePlotsDlg::OnSelectY() {
  const auto sel = Item<QListWidget>(1313)->selectedItems();
  if (sel.isEmpty()) return;
  auto* y = Item<QListWidget>(1318);
  y->clear();
  y->addItem(sel[0]->text());
  y->setCurrentRow(0);
  EnableItem(1315, true);
  UpdateOK();
}

void CBivariatePlotsDlg::OnSelectX() {
  const auto sel = Item<QListWidget>(1313)->selectedItems();
  if (sel.isEmpty()) return;
  auto* x = Item<QListWidget>(1319);
  x->clear();
  x->addItem(sel[0]->text());
  x->setCurrentRow(0);
  EnableItem(1317, true);
  UpdateOK();
}

void CBivariatePlotsDlg::OnRemoveY() {
  Item<QListWidget>(1318)->clear();
  EnableItem(1315, false);
  UpdateOK();
}

void CBivariatePlotsDlg::OnRemoveX() {
  Item<QListWidget>(1319)->clear();
  EnableItem(1317, false);
  UpdateOK();
}

// A 3D bar chart or a box plot stands alone, while scatter and line may be ticked together.
// Ticking 1321 therefore clears 1322 and 1323, but ticking 1322 leaves 1323 as it was. setChecked
// does not emit clicked, so the clearing does not call back into this handler.
void CBivariatePlotsDlg::OnChartBox(int id) {
  if (Item<QCheckBox>(id)->isChecked()) {
    std::vector<int> clear;
    switch (id) {
      case 1321: clear = {1322, 1323, 1320}; break;
      case 1323: case 1322: clear = {1321, 1320}; break;
      case 1320: clear = {1322, 1323, 1321}; break;
      default: break;
    }
    for (int c : clear) Item<QCheckBox>(c)->setChecked(false);
  }
  UpdateOK();
}

// A box plot needs just a Y variable; the other charts need both roles filled.
void CBivariatePlotsDlg::UpdateOK() {
  const bool y = Item<QListWidget>(1318)->count() == 1, x = Item<QListWidget>(1319)->count() == 1;
  auto ticked = [this](int id) { return Item<QCheckBox>(id)->isChecked(); };
  EnableItem(IDOK, ticked(1320) ? y : y && x && (ticked(1321) || ticked(1322) || ticked(1323)));
}

void CBivariatePlotsDlg::OnOK() {
  auto* y = Item<QListWidget>(1318);
  auto* x = Item<QListWidget>(1319);
  auto ticked = [this](int id) { return Item<QCheckBox>(id)->isChecked(); };
  if (y->count() > 0) m_aY.push_back(IndexOf(y->item(0)->text()));
  // With a box plot, X is optional and -1 is stored in its place, so m_aX still gets one entry
  // beside the one in m_aY.
  if (ticked(1320)) m_aX.push_back(x->count() > 0 ? IndexOf(x->item(0)->text()) : -1);
  else if (x->count() > 0) m_aX.push_back(IndexOf(x->item(0)->text()));
  m_nKind = 0;
  if (ticked(1322)) m_nKind += 1;
  if (ticked(1323)) m_nKind += 2;
  if (m_nKind == 0) m_nKind = ticked(1321) ? 4 : ticked(1320) ? 5 : 0;
}

// ---- Scatter Plot Matrix ----

CScatterMatrixDlg::CScatterMatrixDlg() : CPlotDlg("Scatter Plot Matrix") {
  auto* top = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  top->addLayout(left);
  QListWidget* vars = addList(left, 1295, "List of &Variables:", true);
  left->addWidget(new QLabel("To select more than one variable at a time,hold down the CTRL key while clicking on the "
                             "variables to be selected",
                             this));
  auto* middle = new QVBoxLayout;
  top->addLayout(middle);
  auto [selectedButtons, selectedList] = addButtonsBesideList(middle);
  QObject::connect(addButton(selectedButtons, 1346, "Add &>>"), &QPushButton::clicked, this, [this] { OnAdd(); });
  QListWidget* selected = addList(selectedList, 1296, "&Selected:", true);
  QObject::connect(addButton(selectedButtons, 1298, "&<< Remove"), &QPushButton::clicked, this, [this] { OnRemove(); });
  auto [markButtons, markList] = addButtonsBesideList(middle);
  QObject::connect(addButton(markButtons, 1347, "&Add >>"), &QPushButton::clicked, this, [this] { OnAddMark(); });
  QListWidget* mark = addList(markList, 1344, "&Mark by:", false);
  QObject::connect(addButton(markButtons, 1299, "<< &Remove"), &QPushButton::clicked, this, [this] { OnRemoveMark(); });
  for (QListWidget* l : {vars, selected, mark})
    QObject::connect(l, &QListWidget::itemSelectionChanged, this, [this] { UpdateRules(); });
  QObject::connect(okButton(this, top), &QPushButton::clicked, this, [this] {
    OnOK();
    accept();
  });
}

void CScatterMatrixDlg::OnInitDialog() {
  if (!TakeDataSet()) return;
  Item<QListWidget>(1295)->clear();
  fillVariables(Item<QListWidget>(1295));
  UpdateRules();
}

void CScatterMatrixDlg::OnAdd() {
  auto* selected = Item<QListWidget>(1296);
  for (const QListWidgetItem* i : Item<QListWidget>(1295)->selectedItems())
    if (selected->findItems(i->text(), Qt::MatchFixedString).isEmpty()) selected->addItem(i->text());  // case ignored
  UpdateRules();
}

void CScatterMatrixDlg::OnRemove() {
  removeSelected(Item<QListWidget>(1296), nullptr);
  UpdateRules();
}

void CScatterMatrixDlg::OnAddMark() {
  const auto sel = Item<QListWidget>(1295)->selectedItems();
  if (sel.size() == 1) Item<QListWidget>(1344)->addItem(sel[0]->text());
  UpdateRules();
}

void CScatterMatrixDlg::OnRemoveMark() {
  Item<QListWidget>(1344)->clear();
  UpdateRules();
}

void CScatterMatrixDlg::UpdateRules() {
  auto* selected = Item<QListWidget>(1296);
  auto inSelected = [selected](const QString& name) {
    for (int r = 0; r < selected->count(); ++r)
      if (selected->item(r)->text().compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
  };
  const auto sel = Item<QListWidget>(1295)->selectedItems();
  bool anyNew = false;
  for (const QListWidgetItem* i : sel) anyNew = anyNew || !inSelected(i->text());
  // One new name is enough to enable Add: with A and B chosen and A already in Selected, OnAdd
  // passes over A and adds B.
  EnableItem(1346, anyNew);
  // The size test stands first so that sel[0] exists when the later terms read it. The button
  // opens only for an ordinal variable that is not already in Selected.
  EnableItem(1347, sel.size() == 1 && IsOrdinal(IndexOf(sel[0]->text())) && !inSelected(sel[0]->text()));
  EnableItem(1298, !selected->selectedItems().isEmpty());
  EnableItem(1299, Item<QListWidget>(1344)->count() > 0);
  EnableItem(IDOK, selected->count() > 0);
}

void CScatterMatrixDlg::OnOK() {
  m_aVars.clear();
  auto* selected = Item<QListWidget>(1296);
  for (int r = 0; r < selected->count(); ++r) m_aVars.push_back(IndexOf(selected->item(r)->text()));
  auto* mark = Item<QListWidget>(1344);
  m_nMark = mark->count() > 0 ? IndexOf(mark->item(0)->text()) : -1;
}

// out must have room for as many ints as m_aVars holds, since no size is passed in.
void CScatterMatrixDlg::GetVars(int* out) const {
  for (size_t i = 0; i < m_aVars.size(); ++i) out[i] = m_aVars[i];
}

}  // namespace kordata
