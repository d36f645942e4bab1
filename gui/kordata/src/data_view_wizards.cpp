// The data view's wizards: the nivostat7 linear and nonlinear models and the DesignFit model.
// The pages are shown in turn; Finish on the last page writes the command file beside the
// data file and opens it in the editor: the nivostat7 files with the extension ".GV2", the
// DesignFit file with ".SYN", so that it never replaces the sheet's galvir27 command file.
#include <QFileInfo>
#include <set>

#include "korapp/app_util.h"
#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "kordata/wizard_pages.h"
#include "korutils/replace_ext.h"

namespace kordata {

namespace {

// Fills the page from the view and its settings, then shows it; the page's closing code.
int showPage(CDataView* view, CWizardPage& page, int idd) {
  page.m_pView = view;
  page.OnInitDialog();
  return korapp::services().runModal(page, idd);
}

// A warning when the cases of one unit of the ID variable `name` are not together in the
// sheet: a value that comes back after another (the engine would take each run of equal IDs
// for a unit of its own).  Empty when they are together, or there is no such variable.
QString UngroupedUnits(CDataDoc& doc, const std::string& name) {
  const int nv = doc.GetVarnum();
  int var = -1;
  for (int k = 0; k < nv && name.size(); ++k)
    if (QString::fromStdString(doc.GetGalvir()->pVarDesc[static_cast<size_t>(k)].szName).trimmed() ==
        QString::fromStdString(name).trimmed())
      var = k;
  if (var < 0) return {};
  std::set<double> ended;  // the IDs of the units seen before the current one
  double before = 0.0;
  QString found;
  doc.ForEachRow([&](long r, const std::vector<double>& row) {
    const double id = row[static_cast<size_t>(var)];
    if (r > 0) {
      if (id == before) return true;
      ended.insert(before);
    }
    before = id;
    if (ended.count(id) == 0) return true;
    found = QString("%1 %2 appears again in case %3 of %4: the cases of a unit must be together.\n\n"
                    "Sort the cases by %1 (Data, Sort Case) before the run.")
                .arg(QString::fromStdString(name).trimmed())
                .arg(id, 0, 'g', 15)
                .arg(r + 1)
                .arg(doc.GetPathName().isEmpty() ? QString("the sheet") : QFileInfo(doc.GetPathName()).fileName());
    return false;
  });
  if (!found.isEmpty()) return found;
  return {};
}

}  // namespace

CDataView::~CDataView() = default;

WizardPages& CDataView::Wizards() {
  if (!wizards_) wizards_ = std::make_unique<WizardPages>();
  return *wizards_;
}

bool CDataView::OnWizardCommand(int id) {
  switch (id) {
    case 34048: RunNivoWizard(1); return true;
    case 34050: RunNivoWizard(2); return true;
    case 34049: RunNivoWizard(3); return true;
    case 34052: RunNivoWizard(4); return true;
    case 34054: RunNonlinearWizard(1); return true;
    case 34058: RunNonlinearWizard(2); return true;
    case 34056: RunNonlinearWizard(3); return true;
    case 34057: RunNonlinearWizard(4); return true;
    case 34066: RunDesignFitWizard(1); return true;
    case 34067: RunDesignFitWizard(2); return true;
    case 34068: RunDesignFitWizard(3); return true;
    case 34069: RunDesignFitWizard(4); return true;
    default: return false;
  }
}

void CDataView::RunNivoWizard(int page) {
  WizardPages& w = Wizards();
  while (page >= 1 && page <= 4) {
    int result = 0;
    switch (page) {
      case 1: result = showPage(this, w.nivoOptions, CNivoOptionsDlg::IDD); break;
      case 2: result = showPage(this, w.nivoIds, CNivoIdDlg::IDD); break;
      case 3: result = showPage(this, w.nivoResponse, CNivoResponseDlg::IDD); break;
      default:
        w.nivoRandom.m_bThreeLevel = !w.nivoIds.m_strId3.empty();
        result = showPage(this, w.nivoRandom, CNivoRandomDlg::IDD);
        break;
    }
    page = NextWizardPage(result, page);
  }
  if (page == 5) WriteNivoSyntax();
}

void CDataView::RunNonlinearWizard(int page) {
  WizardPages& w = Wizards();
  bool second = w.nlModel.m_bSecond != 0;
  while (page >= 1 && page <= 5) {
    int result = 0;
    switch (page) {
      case 1: result = showPage(this, w.nlOptions, CNivoNlOptionsDlg::IDD); break;
      case 2: result = showPage(this, w.nlResponse, CNivoNlResponseDlg::IDD); break;
      case 3:
        result = showPage(this, w.nlModel, CNivoNlModelDlg::IDD);
        second = w.nlModel.m_bSecond != 0;
        break;
      case 4:
        w.nlCovariate.SetComponent(0, w.nlModel.GetCurve(0));
        w.nlCovariate.SetLastPage(second ? 0 : 1);
        result = showPage(this, w.nlCovariate, CNivoNlCovariateDlg::IDD);
        break;
      default:
        if (!second) {
          result = IDC_WIZ_NEXT;  // one component: straight to the writer
          break;
        }
        w.nlCovariate.SetComponent(1, w.nlModel.GetCurve(1));
        w.nlCovariate.SetLastPage(1);
        result = showPage(this, w.nlCovariate, CNivoNlCovariateDlg::IDD);
        break;
    }
    page = NextWizardPage(result, page);
  }
  if (page == 6) WriteNonlinearSyntax();
}

void CDataView::RunDesignFitWizard(int page) {
  WizardPages& w = Wizards();
  while (page >= 1 && page <= 4) {
    int result = 0;
    switch (page) {
      case 1: result = showPage(this, w.dfitOptions, CDfitOptionsDlg::IDD); break;
      case 2: result = showPage(this, w.dfitDistLink, CDfitDistLinkDlg::IDD); break;
      case 3:
        w.dfitVariables.m_nOptVarKind = DfitOptVarKind(w.dfitDistLink.m_nDistribution);
        result = showPage(this, w.dfitVariables, CDfitVariablesDlg::IDD);
        break;
      default: result = showPage(this, w.dfitDesign, CDfitDesignDlg::IDD); break;
    }
    page = NextWizardPage(result, page);
  }
  if (page == 5) WriteDesignFitFile();
}

bool CDataView::WriteCommandFile(const std::function<std::string(const std::string& data)>& text, const char* ext) {
  if (doc_->GetPathName().isEmpty() && !SaveFirst(true)) return false;
  const std::string data = doc_->GetPathName().toLocal8Bit().toStdString();
  std::string error;
  if (!QuotablePath(data, error)) {
    korapp::AfxMessageBox(QString::fromLocal8Bit(error.c_str()));
    return false;
  }
  const std::string command = ClaimCommandFile(korutils::ReplaceExt(data, ext), ext);
  if (command.empty()) return false;
  if (!kordata::WriteWizardFile(command, text(data), error)) {
    korapp::AfxMessageBox(QString::fromLocal8Bit(("Cannot write to file!\n\n" + error + "\nThe file is left as it was.").c_str()),
                          korapp::kButtonsOk, korapp::kIconError);
    return false;
  }
  korapp::NoteFileWritten(QString::fromLocal8Bit(command.c_str()));
  OpenFile(command);
  return true;
}

std::string CDataView::ClaimCommandFile(const std::string& proposed, const char* ext) const {
  const QString data = doc_->GetPathName();
  const QString filter = QStringLiteral("Command Files (*%1)").arg(QString::fromLatin1(ext).toLower());
  return korapp::ClaimFileToWrite(QString::fromLocal8Bit(proposed.c_str()), {filter, QStringLiteral("All Files (*)")},
                                  {data})
      .toLocal8Bit()
      .toStdString();
}

void CDataView::WriteNivoSyntax() {
  const WizardPages& w = Wizards();
  for (const std::string* id : {&w.nivoIds.m_strId3, &w.nivoIds.m_strId2})
    if (const QString warning = UngroupedUnits(*doc_, *id); !warning.isEmpty())
      korapp::AfxMessageBox(warning, korapp::kButtonsOk, korapp::kIconWarning);
  WriteCommandFile([&w](const std::string& data) {
    return NivoSyntax(w.nivoOptions, w.nivoIds, w.nivoResponse, w.nivoRandom, data);
  });
}

void CDataView::WriteNonlinearSyntax() {
  const WizardPages& w = Wizards();
  if (const QString warning = UngroupedUnits(*doc_, w.nlResponse.m_strId2); !warning.isEmpty())
    korapp::AfxMessageBox(warning, korapp::kButtonsOk, korapp::kIconWarning);
  WriteCommandFile([&w](const std::string& data) {
    return NonlinearSyntax(w.nlOptions, w.nlResponse, w.nlModel, w.nlCovariate, data);
  });
}

void CDataView::WriteDesignFitFile() {
  const WizardPages& w = Wizards();
  WriteCommandFile([&w](const std::string& data) {
    return DesignFitSyntax(w.dfitOptions, w.dfitDistLink, w.dfitVariables, w.dfitDesign, data);
  }, ".SYN");
}

}  // namespace kordata
