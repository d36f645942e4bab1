#include "korwin32_app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "korapp/services.h"
#include "korutils/replace_ext.h"
#include "korutils/utils.h"

namespace korwin32 {

using korapp::CDocTemplate;
using korapp::CDocument;

namespace {

// Document types in File New order: resource id and document strings.
const struct {
  int id;
  const char* strings;
} kTemplates[] = {
    {1100, "\nSYNTAX\nSyntax Only\nSyntax Only(*.wpl;*.ks8;*.gv2)\n.wpl;*.ks8;*.gv2\nSyntax.Only\n"},
    {1101, "\nOUTPUT\nOutput\nOutput (*.out;*.fit)\n.out;*.fit\nOutput\n"},
    {1301, "\nDATA\nGALVIR Data\nGALVIR Data (*.gvd)\n.gvd\nGALVIR.Data\nGALVIR Data"},
    {1003, "\nTALMORE\nTALMORE Project\nTALMORE Project (*.ypj)\n.ypj\nTALMORE.Project\n"},
    {1000, "\nKORVEL\nKORVEL Project\nKORVEL Project (*.kpj)\n.kpj\nKORVEL.Project\n"},
    {1002, "\nPATH\nPath Diagram\nPath Diagram (*.pth)\n.pth\nPath.Diagram\nPath Diagram"},
};

void processEvents() { QApplication::processEvents(); }

}  // namespace

void CKorWin32App::RegisterTemplates(korapp::CKorAppUtil& app) {
  for (const auto& t : kTemplates)
    app.AddDocTemplate(std::make_unique<CDocTemplate>(t.id, QString(t.strings), nullptr));
}

bool CKorWin32App::InitInstance(const StartOptions& options) {
  helpPath_ = QString::fromStdString(
      korutils::ReplaceExt((QCoreApplication::applicationDirPath() + "/KorWin32.hlp").toStdString(), ".chm"));
  bool splash = !options.noSplash && !options.hidden;

  korapp::CMainFrame* frame = korapp::APPUTIL_InitDLL();
  if (!frame) return false;
  RegisterTemplates(*korapp::APPUTIL_GetApp());
  frame->setAcceptDrops(true);

  if (splash) korutils::Delay(2000, processEvents);
  if (!options.hidden) frame->show();

  LoadIniSettings();

  if (!options.document.isEmpty()) {
    QFileInfo info(options.document);
    if (info.exists() && !info.isDir()) OpenDocumentFile(options.document);
  }
  QApplication::processEvents();
  return true;
}

void CKorWin32App::ExitInstance() {
  SaveIniSettings();
  korapp::APPUTIL_ExitDLL();
}

void CKorWin32App::LoadIniSettings() {
  korapp::IniFile ini = korapp::readIniFile(korapp::iniFilePath());
  korapp::loadOptions(ini, *korapp::APPUTIL_GetApp()->GetOption());
}

void CKorWin32App::SaveIniSettings() {
  std::string path = korapp::iniFilePath();
  korapp::IniFile ini = korapp::readIniFile(path);  // keys of others are kept
  korapp::saveOptions(*korapp::APPUTIL_GetApp()->GetOption(), ini);
  korapp::writeIniFile(path, ini);
}

CDocument* CKorWin32App::OpenDocumentFile(const QString& path) {
  korapp::CKorAppUtil& app = *korapp::APPUTIL_GetApp();
  CDocument* doc = app.FindOpenDoc(path, 1, 0);
  for (const auto& t : app.templates())  // the framework's own match: any type, same path
    for (const auto& d : t->documents())
      if (!doc && d->GetPathName().compare(path, Qt::CaseInsensitive) == 0) doc = d.get();
  if (doc) {
    if (doc->IsModified() &&
        korapp::AfxMessageBox(QString("%1\n\nThis file has been changed. Read it again from the disk and "
                                      "lose the changes?")
                                  .arg(path),
                              korapp::kButtonsYesNo, korapp::kIconQuestion) != korapp::kIdYes)
      return doc;
    return doc->OnOpenDocument(path) ? doc : nullptr;
  }
  for (const auto& t : app.templates())
    if (t->matchesExtension(path)) return t->OpenDocumentFile(path);
  return app.templates().front()->OpenDocumentFile(path);
}

bool CKorWin32App::OnCommand(int id) {
  switch (id) {
    case ID_FILE_OPEN: OnFileOpen(); return true;
    case ID_APP_EXIT:
      exitRequested_ = true;
      QApplication::quit();
      return true;
    case ID_FILE_CLOSE_ALL: OnCloseAll(); return true;
    case ID_HELP_CONTENTS: OnHelpContents(); return true;
    default: return false;
  }
}

void CKorWin32App::OnFileOpen() {
  QStringList filters;
  for (const auto& t : korapp::APPUTIL_GetApp()->templates()) filters << t->docString(3);
  filters << "All Files (*.*)";
  int row = 1;
  QString path = korapp::services().chooseFile(false, "Open", filters, &row);
  if (!path.isEmpty() && !OpenDocumentFile(path))
    korapp::AfxMessageBox("Failed to open document.", korapp::kButtonsOk, korapp::kIconError);
}

void CKorWin32App::OnCloseAll() {
  for (const auto& t : korapp::APPUTIL_GetApp()->templates()) {
    while (!t->documents().empty()) {
      CDocument* doc = t->documents().front().get();
      if (doc->IsModified()) {
        int answer = korapp::AfxMessageBox(
            QString("Save changes to %1?").arg(QFileInfo(doc->GetPathName()).fileName()),
            korapp::kButtonsYesNoCancel, korapp::kIconWarning);
        if (answer == korapp::kIdCancel) return;
      }
      t->CloseDocument(doc);
    }
  }
}

void CKorWin32App::OnHelpContents() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(helpPath_));
}

}  // namespace korwin32
