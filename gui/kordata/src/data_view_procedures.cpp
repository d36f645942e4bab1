// The data view's GALVIR procedures: a dialog gives the command lines, the command file is
// written beside the data file, then opened in the editor (Syntax) or run by galvir27.
#include <QFileInfo>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "korapp/app_util.h"
#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "kordata/galvir_dialogs.h"
#include "korutils/replace_ext.h"
#include "korutils/utils.h"

namespace kordata {

namespace {

constexpr const char* kSeriousErrors = "Serious errors occured, no output file available!";

int runModal(QDialog& dlg, int idd) { return korapp::services().runModal(dlg, idd); }

// Numbers in a text file of values; -1 when it cannot be read.
long countNumbers(const std::string& path) {
  std::ifstream in(path);
  if (!in) return -1;
  long n = 0;
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    // A word has to be a number to its last character: "12.5" counts, but "12a" makes the result
    // -1 for the whole file.
    if (end == word.c_str() || *end != '\0') return -1;
    ++n;
  }
  // An empty file gives 0 here, which OnDeleteMissing refuses just as it does -1.
  return n;
}

}  // namespace

// Gives the action that RunGalvir takes: 3 runs the commands, 2 only opens them in the editor.
// Cancel is 1 and an unknown code 0, so callers stop on anything below 2.
int CDataView::MapDialogResult(int code) {
  switch (code) {
    case IDOK: return 3;
    case IDCANCEL: return 1;
    case IDC_SYNTAX: return 2;
    default: return 0;
  }
}

void CDataView::CommitPendingEdit() { grid_->SendMessage(1119, 0, 0); }

void CDataView::OpenFile(const std::string& path) {
  if (korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp()) app->OpenDocumentFile(QString::fromLocal8Bit(path.c_str()));
}

// Returns true once the document has a file holding its current state. A document without a path
// asks for one even when unmodified; `always` forces a save for one that has a path. The new path
// is set after the save succeeds, so a failed save leaves the document's old name in place.
bool CDataView::SaveFirst(bool always) {
  QString path = doc_->GetPathName();
  if (path.isEmpty()) {
    path = korapp::services().chooseFile(true, QStringLiteral("Save As"), {QStringLiteral("GVD Files (*.gvd)")}, nullptr);
    if (path.isEmpty()) return false;
  } else if (!always && !doc_->IsModified()) {
    return true;
  }
  if (!doc_->OnSaveDocument(path)) return false;
  doc_->SetPathName(path);
  return true;
}

// Writes the command file and runs it, returning the status of RunServer. It returns -2 when no
// run took place: no data path, no command file, no application, or action 2, which ends with the
// editor. ReportRun stays silent on -2, so a message that is due has to be shown before returning
// it.
int CDataView::RunGalvir(int action, const std::vector<std::string>& lines, long nMode, int bRE, unsigned kind,
                         int noIter) {
  const std::string data = doc_->GetPathName().toLocal8Bit().toStdString();
  if (data.empty()) {
    korapp::AfxMessageBox(QStringLiteral("The data set has no file yet: save it first."));
    return -2;
  }
  // The claimed name may differ from the proposed one, so the names below are derived from
  // `command` and not from the data path.
  const std::string command = ClaimCommandFile(korutils::ReplaceExt(data, ".GV2"), ".GV2");
  if (command.empty()) return -2;
  if (!doc_->BuildGALVIRSyntax(lines, command, 1, nMode, bRE, 0)) return -2;
  korapp::NoteFileWritten(QString::fromLocal8Bit(command.c_str()));
  // ReportRun finds the output from this member, so it has to be set before the status goes back
  // to the caller.
  szCommand_ = command;
  if (action == 2) {
    OpenFile(command);
    return -2;
  }
  korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp();
  if (!app) return -2;
  const std::string output = korutils::ReplaceExt(command, ".OUT");
  return app->RunServer(QString::fromLocal8Bit(command.c_str()), QString::fromLocal8Bit(output.c_str()), kind, 0, 0,
                        noIter);
}

// Expects the status of the RunGalvir call just made. Below zero, except -2, it shows `serious`
// or, when that is null, kSeriousErrors; from zero up it opens the output that belongs to
// szCommand_.
void CDataView::ReportRun(int status, const char* serious) {
  if (status == -2) return;
  if (status < 0) {
    korapp::AfxMessageBox(QString::fromLatin1(serious ? serious : kSeriousErrors));
    return;
  }
  if (korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp()) {
    const QString report = QString::fromLocal8Bit(korutils::ReplaceExt(szCommand_, ".OUT").c_str());
    app->OpenDocumentFile(report);
    if (status == 0 && app->LastRunEnded()) korapp::ShowRunStopped(report);  // with the engine's reasons
  }
}

void CDataView::OnOutputOptions() {
  GALOUSTRUCT ou;
  ou.nMatrixType = 0;
  COutputOptionsDlg dlg(this, &ou, 0, ContinuityCode(*doc_->GetGalvir()));
  if (runModal(dlg, COutputOptionsDlg::IDD) != IDOK) return;
  CommitPendingEdit();
  ReportRun(RunGalvir(3, {GetOUString(ou, true)}));
}

void CDataView::OnRecode() {
  // The command file is named after the data file, so a sheet without a path is saved before the
  // dialog is shown; declining ends the command.
  if (doc_->GetPathName().isEmpty() && !SaveFirst(true)) return;
  CRecodeDlg dlg(this);
  const int action = MapDialogResult(runModal(dlg, CRecodeDlg::IDD));
  if (action < 2) return;
  CommitPendingEdit();
  RunRewriting(action, dlg.lines, dlg.ou, "Serious errors occurred, no output file available!");
}

void CDataView::OnCompute() {
  if (doc_->GetPathName().isEmpty() && !SaveFirst(true)) return;
  CComputeDlg dlg(this);
  if (runModal(dlg, CComputeDlg::IDD) != IDOK) return;
  CommitPendingEdit();
  RunRewriting(3, ComputeLines(dlg.m_strText), dlg.m_outOptions, kSeriousErrors);
}

// Shared end of Recode and Compute: appends the output line, runs the commands and, on status 1,
// loads the file again. In Syntax mode RunGalvir gives -2, so neither the save nor the reload
// takes place.
void CDataView::RunRewriting(int action, std::vector<std::string> lines, const GALOUSTRUCT& ou, const char* serious) {
  // the engine rewrites the saved file: the user's edits are saved first
  if (action == 3 && !SaveFirst(false)) return;
  lines.push_back(ou.bOutputSet ? GetOUString(ou, true) : "OU XM");
  const std::string data = doc_->GetPathName().toLocal8Bit().toStdString();
  const int status = RunGalvir(action, lines, 1, 0, korapp::kGvdRun);
  ReportRun(status, serious);
  if (status == 1) {
    // The edits went to the file through SaveFirst before the run, so clearing the flag gives up
    // none of them.
    doc_->SetModifiedFlag(false);
    OpenFile(data);  // the rewritten data, read again without a question
  }
}

void CDataView::OnSelectData() {
  if (doc_->GetPathName().isEmpty() && !SaveFirst(true)) return;
  CSelectDataDlg dlg(this);
  dlg.SetActivePage(0);
  const int action = MapDialogResult(runModal(dlg, CSelectDataDlg::IDD));
  if (action < 2) return;
  CommitPendingEdit();
  std::vector<std::string> lines;
  // The order of the lines is fixed here: the variable selection if there is one, then the case
  // lines, and the output line last.
  if (!dlg.variablePage()->m_strSelect.empty()) lines.push_back(dlg.variablePage()->m_strSelect);
  for (const std::string& l : dlg.casePage()->lstLines) lines.push_back(l);
  lines.push_back(dlg.ou.bOutputSet ? GetOUString(dlg.ou, true) : "OU XM");
  ReportRun(RunGalvir(action, lines));
}

void CDataView::OnBootstrap() {
  CBootstrapDlg dlg(this);
  const int action = MapDialogResult(runModal(dlg, CBootstrapDlg::IDD));
  if (action < 2) return;
  CommitPendingEdit();
  // The options give more than the output line: nRepeat goes on as nMode and bRewind as bRE to
  // BuildGALVIRSyntax.
  ReportRun(RunGalvir(action, {GetOUString(dlg.ou, true) + BootstrapTail(dlg.options)}, dlg.ou.nRepeat, dlg.ou.bRewind));
}

void CDataView::OnOrdinalList(int kind) {
  COrdinalListDlg dlg(this, static_cast<COrdinalListDlg::Kind>(kind));
  const int action = MapDialogResult(runModal(dlg, COrdinalListDlg::Idd(dlg.kind())));
  if (action < 2) return;
  if (kind != COrdinalListDlg::kFixThresholds) CommitPendingEdit();
  std::vector<std::string> lines = dlg.lines();
  std::string ou = GetOUString(dlg.ou, true);
  // The threshold file enters at opposite ends: for fixed thresholds it is worked into the first
  // line, for equal thresholds it is added as TH= to the output line, and then only if saving was
  // asked for and a name given.
  if (kind == COrdinalListDlg::kFixThresholds && !lines.empty())
    lines[0] = FixThresholdsFirstLine(lines[0], dlg.thresholdFile);
  if (kind == COrdinalListDlg::kEqualThresholds && dlg.bSaveThresholds && !dlg.thresholdFile.empty())
    ou += " TH=" + dlg.thresholdFile + " ";
  lines.push_back(ou);
  ReportRun(RunGalvir(action, lines));
}

void CDataView::OnImpute() {
  CImputeDlg dlg(this);
  const int action = MapDialogResult(runModal(dlg, CImputeDlg::IDD));
  if (action < 2) return;
  CommitPendingEdit();
  ReportRun(RunGalvir(action, {ImputeLine(dlg.text, dlg.dRatio, dlg.nListing), GetOUString(dlg.ou, true)}));
}

void CDataView::OnRegressions(bool twoStage) {
  CRegressionDlg dlg(this, twoStage);
  const int action =
      MapDialogResult(runModal(dlg, twoStage ? CRegressionDlg::IDD_TWO_STAGE : CRegressionDlg::IDD));
  if (action < 2) return;
  ReportRun(RunGalvir(action, {dlg.text, GetOUString(dlg.ou, true)}));
}

void CDataView::OnFactorAnalysis() {
  CFactorAnalysisDlg dlg(this);
  const int action = MapDialogResult(runModal(dlg, CFactorAnalysisDlg::IDD));
  if (action < 2) return;
  ReportRun(RunGalvir(action, {dlg.text, GetOUString(dlg.ou, true)}));
}

void CDataView::OnDataScreening() {
  CommitPendingEdit();
  ReportRun(RunGalvir(3, {"OU XM"}, -9));
}

// Lets the engine write its cases to a temporary text file and loads them back into the sheet. If
// the run, the number check or the copy fails, ReportRun gets the status instead.
void CDataView::OnDeleteMissing() {
  CDeleteMissingDlg dlg(this);
  if (runModal(dlg, CDeleteMissingDlg::IDD) != IDOK) return;
  const std::string raw = korutils::GetTempName("KS");
  if (raw.empty()) {
    korapp::AfxMessageBox(QStringLiteral("Unable to produce temporary file!"));
    return;
  }
  CommitPendingEdit();
  // Stays -2 when the save is declined, so ReportRun below says nothing.
  int status = -2;
  if (SaveFirst(false)) status = RunGalvir(3, {"OU RA=" + raw + " WI=15 ND=6 "}, 1, 0, korapp::kCommandRun, 1);
  // the engine's cases replace the data only when the file holds whole cases
  const long numbers = countNumbers(raw);
  const long nVars = doc_->GetVarnum();
  // With 4 variables, 12 numbers are 3 whole cases and pass, while 13 are refused. The test on
  // nVars also keeps the remainder from dividing by zero.
  const bool whole = numbers > 0 && nVars > 0 && numbers % nVars == 0;
  if (status == 1 && whole && doc_->CopyAsciiToData(raw)) {
    // The sheet goes back to its first column page before the columns and rows are rebuilt from
    // the new data.
    nColPage_ = 0;
    BuildColumns();
    RefreshRows();
    // The sheet now differs from the data file saved before the run, so it counts as modified.
    doc_->SetModifiedFlag(true);
  } else {
    ReportRun(status);
  }
  // Reached by success and failure alike, after CopyAsciiToData has had its turn with the file.
  std::remove(raw.c_str());
}

}  // namespace kordata

namespace kordata {

void CDataView::OnRoleRegression(bool logistic) {
  CRoleListsDlg dlg(this, logistic ? CRoleListsDlg::kLogistic : CRoleListsDlg::kCensored);
  const int code = runModal(dlg, logistic ? CRoleListsDlg::IDD_LOGISTIC : CRoleListsDlg::IDD_CENSORED);
  // Just these two codes go on, so MapDialogResult below yields 3 or 2 and needs no further test.
  if (code != IDOK && code != IDC_SYNTAX) return;
  ReportRun(RunGalvir(MapDialogResult(code), {dlg.m_strSyntax}));
}

void CDataView::OnProbit() {
  CProbitRegressionDlg dlg(this);
  const int action = MapDialogResult(runModal(dlg, CProbitRegressionDlg::IDD));
  if (action < 2) return;
  CommitPendingEdit();
  std::vector<std::string> lines = dlg.m_lstLines;
  // The AP keyword has to follow the output options on the same line, which comes after the
  // dialog's own lines.
  lines.push_back(GetOUString(dlg.m_outOptions, true) + (dlg.m_bAltParam ? " AP" : ""));
  ReportRun(RunGalvir(action, lines));
}

void CDataView::OnMultipleImputation() {
  CMultipleImputationDlg dlg(this);
  const int action = MapDialogResult(runModal(dlg, CMultipleImputationDlg::IDD));
  if (action < 2) return;
  ReportRun(RunGalvir(action, {dlg.m_strSyntax, GetOUString(dlg.m_outOptions, true)}));
}

}  // namespace kordata
