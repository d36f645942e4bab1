// The Data page: per group the kind of statistics, the data file and its layout, the weight
// matrix, the number of observations and the matrix to be analysed.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <cstring>

#include "korapp/app_util.h"
#include "korapp/services.h"
#include "file_field.h"
#include "project_common.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "korpath/setup_dialogs.h"
#include "korutils/replace_ext.h"

namespace korpath {

namespace {

// The position in this table is the number kept in nDataKind, so 0 is raw data and 1 to 3 are the
// summary kinds. nMatrixKind uses the same numbers from 1 on; reordering the entries would change
// what stored models mean.
const char* const kStatistics[4] = {"Raw Data", "Augmented Moments", "Covariances", "Correlations"};
// nWeightKind is the position here plus one, since 0 stands for no weight matrix. Mode 1 offers
// the first two entries, so these must stay in front.
const char* const kWeights[4] = {"Asymptotic Covariances", "Asymptotic Variances", "Moore-Penrose Weight Matrix",
                                 "User Defined Weight Matrix"};
// These texts double as keys: the list rows are found again by exact text when an entry is toggled
// or its place is stored. The order matches the orders array in RefreshOrderList.
const char* const kOrderEntries[3] = {"Summary Matrix", "Mean", "Standard Deviation"};
// File names are taken whole and refused when stored if the model's fields cannot hold them
// (a limit on the edits would cut a chosen name without a word); a format is typed.
constexpr int kFormatEdit = 63;  // the model's field less its terminator


// The data fields of a group that the page edits.
void CopyDataFields(const GROUPSTRUCT& from, GROUPSTRUCT& to) {
  // The fields are copied one by one, not the whole record, so that the rest of the model's group,
  // its name for one, is not overwritten by the page's working copy.
  to.nObs = from.nObs;
  to.nMatrixKind = from.nMatrixKind;
  to.nDataKind = from.nDataKind;
  to.nMatrixOrder = from.nMatrixOrder;
  to.nMeansOrder = from.nMeansOrder;
  to.nSDOrder = from.nSDOrder;
  to.nWeightKind = from.nWeightKind;
  to.bFormat = from.bFormat;
  to.bFull = from.bFull;
  to.bFromFile = from.bFromFile;
  // The whole arrays are copied, so the terminator and the bytes after it go along with the text.
  std::memcpy(to.szFormat, from.szFormat, sizeof to.szFormat);
  std::memcpy(to.szDataFile, from.szDataFile, sizeof to.szDataFile);
  std::memcpy(to.szWeightFile, from.szWeightFile, sizeof to.szWeightFile);
}

}  // namespace

CDataDlg::CDataDlg(QWidget* parent) : CSetupDialog(IDD, "Data", parent) {
  AddLabel(0, "Groups:");
  AddCombo(9035);
  AddCheck(321, "Same across groups")->hide();
  AddCheck(9072, "Estimate latent means");
  AddLabel(0, "Statistics from:");
  AddCombo(113);
  AddLabel(0, "File type:");
  AddCombo(116);
  AddLabel(0, "File name:");
  AddEdit(306, 0);
  AddButton(104, "Browse...");
  AddButton(101, "Edit");
  AddButton(102, "New...");
  AddCheck(310, "Fortran formatted ");
  AddEdit(311, kFormatEdit);
  AddCheck(312, "Full matrix");
  AddCheck(110, "Mean included in the data");
  AddCheck(112, "Standard deviations");
  AddLabel(0, "Statistics included:");
  AddList(322);
  AddButton(323, "Up")->hide();
  AddButton(324, "Down")->hide();
  AddCheck(114, "Include weight matrix");
  AddCombo(117);
  AddLabel(0, "Weight file name");
  AddEdit(307, 0);
  AddButton(106, "Browse...");
  NewRow();
  AddLabel(0, "Number of observations");
  AddEdit(341);
  AddLabel(0, "Matrix to be analyzed ");
  AddCombo(115);
  AddEndButtons(true, true);
  LayOut(4);
  const auto onClick = [this](int id, auto handler) {
    // clicked comes from the user's click and not from setChecked, so filling the page with
    // SetCheck does not run these handlers.
    connect(Button(id), &QAbstractButton::clicked, this, handler);
  };
  // activated and textEdited (below) are sent for the user's actions alone. ShowGroupData can
  // therefore set combos and edits without starting the handlers, and a handler that changes a
  // combo has to call the follow-up itself.
  connect(Combo(9035), &QComboBox::activated, this, [this] { OnGroupSelChange(); });
  connect(Combo(113), &QComboBox::activated, this, [this] { OnStatisticsChange(); });
  connect(Combo(116), &QComboBox::activated, this, [this] { OnFileTypeChange(); });
  connect(Combo(117), &QComboBox::activated, this, [this] { m_nModified = 1; });
  connect(Combo(115), &QComboBox::activated, this, [this] { m_nModified = 1; });
  for (int id : {306, 307, 311, 341}) connect(Edit(id), &QLineEdit::textEdited, this, [this] { m_nModified = 1; });
  // currentRowChanged also fires when the program changes the list, which does no harm here
  // because the handler just enables or disables the two buttons.
  connect(List(322), &QListWidget::currentRowChanged, this, [this] { OnOrderSelChange(); });
  onClick(110, [this] { OnMeans(); });
  onClick(112, [this] { OnSD(); });
  onClick(310, [this] { OnFormatted(); });
  onClick(114, [this] { OnWeight(); });
  onClick(312, [this] { m_nModified = 1; });
  onClick(321, [this] { OnSameAcrossGroups(); });
  onClick(323, [this] { OnUpDown(323); });
  onClick(324, [this] { OnUpDown(324); });
  onClick(104, [this] { OnBrowseData(); });
  onClick(106, [this] { OnBrowseWeight(); });
  onClick(101, [this] { OnEdit(); });
  onClick(102, [this] { OnNew(); });
  onClick(IDNEXT, [this] { OnNext(); });
  onClick(IDOK, [this] { OnOK(); });
  // Cancel and Previous go through their handlers
  disconnect(Button(IDCANCEL), nullptr, this, nullptr);
  // Connections from these two buttons to the dialog are dropped before the new ones are made;
  // otherwise one click could run two handlers, and Previous could close the page without
  // CommitGroups.
  disconnect(Button(IDPREVIOUS), nullptr, this, nullptr);
  onClick(IDCANCEL, [this] { OnCancel(); });
  onClick(IDPREVIOUS, [this] { OnPrevious(); });
}

// Fills the choices by mode and takes a working copy of the groups. The page edits this copy, and
// CommitGroups alone writes it back to the model.
void CDataDlg::OnInitDialog() {
  if (m_pModel == nullptr) {
    korapp::AfxMessageBox("Korvel System Data Not Available!", korapp::kButtonsOk, korapp::kIconError);
    done(IDCANCEL);
    return;
  }
  m_nCurGroup = 0;
  Enable(115, m_nMode != 1);
  Enable(IDNEXT, m_nMode == 0);
  Combo(113)->clear();
  for (const char* s : kStatistics) Combo(113)->addItem(s);
  Combo(117)->clear();
  for (int k = 0; k < (m_nMode == 1 ? 2 : 4); ++k) Combo(117)->addItem(kWeights[k]);
  Combo(115)->clear();
  // Raw data cannot be the matrix to analyse, so the entries start at 1: row 0 of the combo is
  // matrix kind 1. In mode 1 the combo stays empty and disabled.
  if (m_nMode != 1)
    for (int k = 1; k < 4; ++k) Combo(115)->addItem(kStatistics[k]);
  // The first m_nGroups records are taken, which requires that the model's array holds at least
  // that many.
  m_groups.assign(m_pModel->m_groups.begin(), m_pModel->m_groups.begin() + m_pModel->m_nGroups);
  QComboBox* groups = Combo(9035);
  groups->clear();
  if (m_pModel->m_nGroups > 1) {
    for (int g = 0; g < m_pModel->m_nGroups; ++g) groups->addItem(QString::fromLatin1(m_pModel->GetGroupName(g)));
    groups->setCurrentIndex(m_nCurGroup);
  } else {
    for (int id : {9035, 321, 9072}) Enable(id, false);
  }
  if (!m_groups.empty()) ShowGroupData();
  // This must follow ShowGroupData, which sets the flag to 1 through OnFileTypeChange. Set
  // earlier, an untouched page would be written to the model on leaving.
  m_nModified = -1;
}

void CDataDlg::RefreshOrderList(const GROUPSTRUCT& g) {
  SetCheck(110, g.nMeansOrder > 0);
  SetCheck(112, g.nSDOrder > 0);
  QListWidget* list = List(322);
  list->clear();
  const int orders[3] = {g.nMatrixOrder, g.nMeansOrder, g.nSDOrder};
  // Walks the places in rising order and adds the entry that holds each one. Place 0 means absent
  // for means and deviations, but the summary matrix is listed even then. With matrix 2, means 1
  // and deviations 0 the list reads Mean, Summary Matrix, and row + 1 gives the places back when
  // stored.
  for (int place = 0; place <= 3; ++place)
    for (int e = 0; e < 3; ++e)
      if (orders[e] == place && (place > 0 || e == 0)) list->addItem(kOrderEntries[e]);
}

// Shows the current group's working copy. The statistics and file type combos are set before
// OnFileTypeChange, which reads both to decide the file name and the enabled controls.
void CDataDlg::ShowGroupData() {
  const GROUPSTRUCT& g = m_groups[static_cast<size_t>(m_nCurGroup)];
  Combo(113)->setCurrentIndex(g.nDataKind < 4 ? g.nDataKind : -1);
  QComboBox* type = Combo(116);
  type->clear();
  type->addItem(g.nDataKind == 0 ? "GALVIR System Data" : "KORVEL System Data");
  type->addItem("External ASCII Data");
  type->setCurrentIndex(g.bFromFile ? 1 : 0);
  if (g.bFromFile) RefreshOrderList(g);
  SetText(306, Fixed(g.szDataFile, sizeof g.szDataFile));
  OnFileTypeChange();
  if (g.bFromFile) {
    SetCheck(310, g.bFormat != 0);
    SetText(311, g.bFormat ? Fixed(g.szFormat, sizeof g.szFormat) : QString());
    // Repeated here because OnFileTypeChange above enabled the format edit from the check mark as
    // the previously shown group left it.
    Enable(311, g.bFormat != 0);
    SetCheck(312, g.bFull != 0);
  }
  SetCheck(114, g.nWeightKind > 0);
  for (int id : {117, 307, 106}) Enable(id, g.nWeightKind > 0);
  if (g.nWeightKind > 0) {
    // Weight kinds count from 1 and the combo from 0; kind 3, the Moore-Penrose matrix, is row 2.
    Combo(117)->setCurrentIndex(g.nWeightKind - 1);
    SetText(307, Fixed(g.szWeightFile, sizeof g.szWeightFile));
  }
  SetText(341, QString::number(g.nObs));
  if (m_nMode != 1) Combo(115)->setCurrentIndex(g.nMatrixKind >= 1 && g.nMatrixKind <= 3 ? g.nMatrixKind - 1 : -1);
}

// Shared by the file type and statistics handlers and by ShowGroupData. The file name comes from
// the working copy, not from the edit.
void CDataDlg::OnFileTypeChange() {
  const GROUPSTRUCT& g = m_groups[static_cast<size_t>(m_nCurGroup)];
  const bool ascii = Combo(116)->currentIndex() == 1;
  const int statistics = Combo(113)->currentIndex();
  // Raw data (0) and no selection (-1) both count as not summary, so the order list and the matrix
  // checks stay disabled for them.
  const bool summary = statistics > 0;
  if (ascii) {
    if (summary) RefreshOrderList(g);
    SetText(306, Fixed(g.szDataFile, sizeof g.szDataFile));
  } else {
    QString file = Fixed(g.szDataFile, sizeof g.szDataFile);
    // A group without a data file is offered one named after the project, with .GVD for raw data
    // and .DSF for summary statistics.
    if (file.isEmpty())
      file = QString::fromStdString(korutils::ReplaceExt(m_strPath.toStdString(), statistics == 0 ? ".GVD" : ".DSF"));
    SetText(306, file);
  }
  Enable(311, ascii && IsChecked(310));
  Enable(310, ascii);
  for (int id : {312, 110, 112, 322, 323, 324}) Enable(id, ascii && summary);
  // Set on calls from ShowGroupData too, so after a change of group the newly shown one counts as
  // modified and is stored when the user leaves it.
  m_nModified = 1;
}

// The system file entry is renamed to suit the statistics and selected. FileKind reads that text,
// so both spellings must match the ones it compares. setCurrentIndex does not send activated,
// hence the direct call.
void CDataDlg::OnStatisticsChange() {
  QComboBox* type = Combo(116);
  type->setItemText(0, Combo(113)->currentIndex() == 0 ? "GALVIR System Data" : "KORVEL System Data");
  type->setCurrentIndex(0);
  OnFileTypeChange();
}

// Adds an entry at the end of the list unless it is there already, or removes it. Its row becomes
// its place in the file when the group is stored.
void CDataDlg::ToggleOrderEntry(const QString& entry, bool on) {
  QListWidget* list = List(322);
  const QList<QListWidgetItem*> found = list->findItems(entry, Qt::MatchExactly);
  if (on && found.isEmpty()) list->addItem(entry);
  // takeItem hands the item over to the caller, so it has to be deleted here.
  if (!on)
    for (QListWidgetItem* it : found) delete list->takeItem(list->row(it));
  m_nModified = 1;
}

void CDataDlg::OnMeans() { ToggleOrderEntry(kOrderEntries[1], IsChecked(110)); }

void CDataDlg::OnSD() { ToggleOrderEntry(kOrderEntries[2], IsChecked(112)); }

void CDataDlg::OnFormatted() {
  Enable(311, IsChecked(310));
  if (IsChecked(310)) Control(311)->setFocus();
  m_nModified = 1;
}

void CDataDlg::OnWeight() {
  const bool on = IsChecked(114);
  for (int id : {117, 106, 307}) Enable(id, on);
  if (on) {
    Control(307)->setFocus();
    // Switching the weight matrix on starts from the first kind, whatever was chosen before it was
    // switched off.
    Combo(117)->setCurrentIndex(0);
  }
  m_nModified = 1;
}

void CDataDlg::OnSameAcrossGroups() {
  Enable(9035, !IsChecked(321));
  m_nModified = 1;
}

void CDataDlg::OnUpDown(int id) {
  QListWidget* list = List(322);
  const int row = list->currentRow();
  const int to = id == 323 ? row - 1 : row + 1;
  // Without a selected row, or at the end of the list towards which the entry would move, nothing
  // happens and the page is not marked modified.
  if (row < 0 || to < 0 || to >= list->count()) return;
  // The row is taken out before the insertion, so the target counts in the shortened list. Moving
  // A down in A, B, C leaves B, C and inserts at 1, which gives B, A, C.
  list->insertItem(to, list->takeItem(row));
  list->setCurrentRow(to);
  m_nModified = 1;
}

void CDataDlg::OnOrderSelChange() {
  const int row = List(322)->currentRow();
  Enable(323, row >= 1);
  Enable(324, row >= 0 && row < List(322)->count() - 1);
}

void CDataDlg::OnGroupSelChange() {
  const int g = Combo(9035)->currentIndex();
  if (g < 0 || g == m_nCurGroup) return;
  // The group left behind is stored first. If a field is refused, the combo goes back to it, and
  // since setCurrentIndex does not send activated this handler is not entered again.
  if (m_nModified == 1 && !StoreGroupData()) {
    Combo(9035)->setCurrentIndex(m_nCurGroup);
    return;
  }
  m_nCurGroup = g;
  ShowGroupData();
}

// Reads the page into the working copy of the current group; false after a refused number or file
// name, which keeps the user on the page. The checks that can fail come before the other fields
// are written.
bool CDataDlg::StoreGroupData() {
  int32_t observations = 0;
  if (!ReadInt(341, observations)) return false;
  GROUPSTRUCT& g = m_groups[static_cast<size_t>(m_nCurGroup)];
  // file names whole or not at all
  if (!StoreFileName(g.szDataFile, Text(306), m_strPath)) return false;
  if (IsChecked(114) && !StoreFileName(g.szWeightFile, Text(307), m_strPath)) return false;
  // A combo without a selection gives -1, which is stored as 0 rather than wrapping to 255 in the
  // byte.
  g.nDataKind = static_cast<uint8_t>(std::max(0, Combo(113)->currentIndex()));
  g.bFromFile = static_cast<uint8_t>(std::max(0, Combo(116)->currentIndex()));
  // Layout fields are written just for an external file; with a system file the group keeps its
  // earlier ones.
  if (g.bFromFile == 1) {
    // The place is the row counted from 1, or 0 when the entry is not listed. In Mean, Summary
    // Matrix the matrix gets 2 and the mean 1.
    auto place = [this](int e) {
      const QList<QListWidgetItem*> found = List(322)->findItems(kOrderEntries[e], Qt::MatchExactly);
      return found.isEmpty() ? 0 : List(322)->row(found.front()) + 1;
    };
    g.nMatrixOrder = static_cast<uint8_t>(place(0));
    g.nMeansOrder = static_cast<uint8_t>(IsChecked(110) ? place(1) : 0);
    g.nSDOrder = static_cast<uint8_t>(IsChecked(112) ? place(2) : 0);
    g.bFormat = IsChecked(310) ? 1 : 0;
    if (g.bFormat) Store(g.szFormat, Text(311));
    g.bFull = IsChecked(312) ? 1 : 0;
  }
  g.nWeightKind = static_cast<uint8_t>(IsChecked(114) ? 1 + std::max(0, Combo(117)->currentIndex()) : 0);
  g.nObs = observations;
  // In mode 1 the combo is empty, so storing from it would replace the model's matrix kind by 1.
  if (m_nMode != 1) g.nMatrixKind = static_cast<uint8_t>(1 + std::max(0, Combo(115)->currentIndex()));
  return true;
}

void CDataDlg::OnBrowseData() {
  QStringList filters;
  if (Combo(116)->currentIndex() == 0)
    filters << (Combo(113)->currentIndex() == 0 ? "GALVIR System Data (*.gvd)" : "KORVEL System Data (*.dsf)");
  else
    filters << "All Files (*.*)";
  int row = 1;
  const QString path = korapp::services().chooseFile(false, "Browse", filters, &row);
  if (path.isEmpty()) return;
  SetText(306, path);
  // setText does not send textEdited, so the change is marked by hand.
  m_nModified = 1;
}

void CDataDlg::OnBrowseWeight() {
  int row = 1;
  const QString path = korapp::services().chooseFile(false, "Browse", {"All Files (*.*)"}, &row);
  if (path.isEmpty()) return;
  SetText(307, path);
  m_nModified = 1;
}

// Decided from the text because the first entry changes its meaning with the statistics: 0 GALVIR
// data, 1 KORVEL data, 2 an external file.
int CDataDlg::FileKind() const {
  const QString type = Combo(116)->currentText();
  if (type == "GALVIR System Data") return 0;
  if (type == "KORVEL System Data") return 1;
  return 2;
}

// Reuses the first open data document or makes a new one, and brings its view to the front. The
// result is null when there is no application, template or fitting document. Callers cast the
// pointer back to CDataDoc, the type it was made from.
void* CDataDlg::FindDataDocument() {
  korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp();
  if (app == nullptr) return nullptr;
  korapp::CDocTemplate* type = app->FindDocTemplate("GALVIR Data");
  if (type == nullptr) return nullptr;
  korapp::CDocument* doc = type->documents().empty() ? type->OpenNewDocument() : type->documents().front().get();
  auto* data = dynamic_cast<kordata::CDataDoc*>(doc);
  if (data != nullptr && data->GetDataView() != nullptr && app->mainFrame() != nullptr)
    app->mainFrame()->ActivateView(data->GetDataView());
  return data;
}

// Describes the data file to the data document: layout, variables and number of rows. The layout
// comes from the working copy, so callers store a modified page beforehand.
void CDataDlg::MakeExternData(int fileKind, void* document, int bNew) {
  auto* doc = static_cast<kordata::CDataDoc*>(document);
  const GROUPSTRUCT& g = m_groups[static_cast<size_t>(m_nCurGroup)];
  kordata::EXTERNDATA e;
  e.nFileKind = static_cast<uint8_t>(fileKind);
  e.nMatrixKind = static_cast<uint8_t>(std::max(0, Combo(113)->currentIndex()));
  e.nMatrixPlace = g.nMatrixOrder;
  e.nMeansPlace = g.nMeansOrder;
  e.nSDPlace = g.nSDOrder;
  e.bFormatted = g.bFormat;
  e.bFull = g.bFull;
  e.nGroup = m_nCurGroup;
  e.szFormat = Fixed(g.szFormat, sizeof g.szFormat).toStdString();
  long cases = 0;
  // Raw data has a row per observation. A KORVEL file counts one row more than the observed
  // variables. An external file counts the variables plus a row each for means and deviations if
  // present: 6 variables with means give 7.
  if (e.nMatrixKind == 0) cases = g.nObs;
  else if (fileKind == 1) cases = m_pModel->m_nObserved + 1;
  else if (fileKind == 2) cases = m_pModel->m_nObserved + (g.nMeansOrder > 0 ? 1 : 0) + (g.nSDOrder > 0 ? 1 : 0);
  std::vector<kordata::LABSTRUCT> vars;
  for (int i = 0; i < m_pModel->m_nObserved; ++i) {
    const VARSTRUCT& v = m_pModel->m_observed[static_cast<size_t>(i)];
    vars.push_back({Fixed(v.szName, sizeof v.szName).toStdString(), Fixed(v.szLabel, sizeof v.szLabel).toStdString()});
  }
  doc->SetExtern(e, vars, cases, m_pModel->m_nObserved, bNew != 0);
}

void CDataDlg::OnEdit() {
  const int kind = FileKind();
  QString file = Text(306).trimmed();
  // A relative name is taken from the project's folder, where StoreFileName may have shortened it,
  // and not from the current directory.
  if (QFileInfo(file).isRelative()) file = QFileInfo(m_strPath).absolutePath() + "/" + file;
  file = QFileInfo(file).absoluteFilePath();
  if (file.size() > 260) return;
  auto* doc = static_cast<kordata::CDataDoc*>(FindDataDocument());
  if (doc == nullptr) return;
  // When the document already holds this file, nothing is asked or read again; just its
  // description is renewed.
  const bool differs = doc->GetPathName().compare(file, Qt::CaseInsensitive) != 0;
  if (differs && doc->IsModified()) {
    const QString name = doc->GetPathName().isEmpty() ? QString("Untitled") : QFileInfo(doc->GetPathName()).fileName();
    const int answer = korapp::AfxMessageBox(QString("Save changes to %1?").arg(name), korapp::kButtonsYesNoCancel,
                                             korapp::kIconWarning);
    if (answer == korapp::kIdCancel) return;
    if (answer == korapp::kIdYes && !doc->GetPathName().isEmpty()) doc->OnSaveDocument(doc->GetPathName());
  }
  if (m_nModified == 1) StoreGroupData();
  // 2 means the page is stored but the model still has to be told: CommitGroups acts on 1 and 2,
  // while the StoreGroupData calls for a change of group, Edit and New act on 1.
  m_nModified = 2;
  // The layout is given before the file is opened, so the document knows it when it reads.
  MakeExternData(kind, doc, 0);
  if (differs) doc->OnOpenDocument(file);
  doc->SetPathName(file);
}

void CDataDlg::OnNew() {
  const int kind = FileKind();
  const QString type = Combo(116)->currentText();
  const QString filter = type + (kind == 0 ? " (*.gvd)" : kind == 1 ? " (*.dsf)" : " (*.*)");
  int row = 1;
  const QString path = korapp::services().chooseFile(true, "Save As", {filter}, &row);
  if (path.isEmpty()) return;
  SetText(306, path);
  auto* doc = static_cast<kordata::CDataDoc*>(FindDataDocument());
  if (doc == nullptr) return;
  if (m_nModified == 1) StoreGroupData();
  m_nModified = 2;
  MakeExternData(kind, doc, 1);
  QFile created(path);
  // Opening with Truncate creates the file, or empties one that already has this name.
  if (created.open(QIODevice::WriteOnly | QIODevice::Truncate)) created.close();
  doc->SetPathName(path);
}

// Writes the working copy to the model when the page was changed, marks the model and drops the
// copy. False leaves copy and page as they are. After success m_groups is empty, so callers must
// close the page at once.
bool CDataDlg::CommitGroups() {
  if (m_nModified == 1 || m_nModified == 2) {
    if (!StoreGroupData()) return false;
    for (size_t g = 0; g < m_groups.size() && g < m_pModel->m_groups.size(); ++g)
      CopyDataFields(m_groups[g], m_pModel->m_groups[g]);
    m_pModel->SetChangeFlags(1, 1, 1);
    m_pModel->SetChangeFlags2(2, 2, 2);
  }
  m_groups.clear();
  return true;
}

void CDataDlg::OnNext() {
  if (CommitGroups()) done(IDNEXT);
}

void CDataDlg::OnPrevious() {
  if (CommitGroups()) done(IDPREVIOUS);
}

void CDataDlg::OnOK() {
  m_bLatentMeans = IsChecked(9072) ? 1 : 0;
  if (CommitGroups()) done(IDOK);
}

// Dropping the copy is enough to cancel, because the model's groups are written in CommitGroups
// alone.
void CDataDlg::OnCancel() {
  m_groups.clear();
  done(IDCANCEL);
}

}  // namespace korpath
