/*
 * Turns foreign data files into GVD files and opens the result as a document. OnImportData asks
 * for a source and a target, sends the text formats to RunAsciiConverter and the others to the
 * foreign reader, then loads the written file into a data sheet. OnAsciiToGvd derives the target
 * from the source name and uses the same converter, except for .sav files, which go to RunServer.
 * The converter needs a variable count, so CNumVarDlg stands between the proposed layout and the
 * conversion. In both routes the GVD file is written first and opened afterwards.
 */
#include "import_data.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>

#include "korapp/app_util.h"
#include "korapp/ascii_to_gvd.h"
#include "korapp/main_frame.h"
#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/foreign_import.h"
#include "korpath/projects.h"
#include "korutils/replace_ext.h"

namespace korwin32 {

namespace {

// The import format table: pattern, description, the reader's format code.
struct ImportFormat {
  // May hold several wildcards separated by semicolons; FormatRow splits them before matching.
  const char* pattern;
  const char* description;
  // A negative code sends the file to the ASCII converter. Of the others, only those readerServes
  // accepts reach the foreign reader.
  int code;
};
// Order matters here: the chooser's row is a 1-based index into this table, and FormatRow's search
// stops at the first fit. The pattern *.dat stands in three rows, so a .dat file found by the
// search becomes Free Format Data, row 2, and the Gauss rows are used only when the user picks
// them.
const ImportFormat kFormats[] = {
    {"*.mdb", "Access", 23}, {"*.dat", "Free Format Data", -1}, {"*.csv", "Comma Delimited Data", -2},
    {"*.txt", "Tab Delimited Data", -3}, {"*.fix", "ASCII File - Fixed Format", 19},
    {"*.sts", "ASCII File - Fixed Format (S/T Schema)", 46}, {"*.dbf", "dBASE", 6}, {"*.xls", "Excel", 7},
    {"*.rec", "Epi Info", 32}, {"*.dat", "Gauss", 9}, {"*.dat", "Gauss - Unix", 9}, {"*.htm*", "HTML Table", 31},
    {"*.ifx", "Informix", 27}, {"*.jmp", "JMP", 35}, {"*.lpj", "LIMDEP for Windows", 33},
    {"*.wk*;*.wr*", "Lotus 1-2-3", 0}, {"*.mat", "Matlab Matrix", 29}, {"*.schema;*.sch", "Mineset", 34},
    {"*.mtw", "Minitab", 37}, {"*.ora", "Oracle", 26}, {"*.dct;*.dict", "OSIRIS", 36}, {"*.db", "Paradox", 10},
    {"*.wq?;*.wb?", "Quattro Pro", 11}, {"*.sd7;*.sas7bdat", "SAS Data File - Versions 7/8/9", 38},
    {"*.ssd01", "SAS V6 Data File - HP,IBM,SGI & SUN Unix", 20}, {"*.sd2", "SAS V6 Data File - Windows/OS2", 20},
    {"*.ssd04", "SAS V6 Data File - Dec Unix", 20}, {"*.sd7;*.sas7bdat", "SAS(Sun) Data File - Versions 7/8/9", 38},
    {"*.sd7;*.sas7bdat", "SAS(Alpha) Data File - Versions 7/8/9", 38}, {"*.xpt;*.tpt", "SAS Transport File", 12},
    {"*.sas", "SAS Program & Data File", 40}, {"*.sav", "SPSS Data File", 22},
    {"*.sav", "SPSS Data File - HP,IBM, & Sun Unix", 22}, {"*.por", "SPSS Portable File", 13},
    {"*.sps", "SPSS 'Syntax' & Data File", 39}, {"*.dta", "Stata", 14}, {"*.dta", "Stata/SE", 14},
    {"*.do", "Stata Program & Data File", 41}, {"*.sta", "Statistica", 30}, {"*.syd", "Systat", 16},
    {"*.jnb", "SigmaPlot File", 21}, {"*.syb", "SQL SQL Server (Sybase)", 25},
    {"*.sql", "SQL Server (Microsoft)", 28}, {"*.sta", "Statistica", 30},
};

// Formats read here: SPSS, SPSS portable, Stata, SAS 7/8/9 data and SAS transport files.
bool readerServes(int code) { return code == 22 || code == 13 || code == 14 || code == 38 || code == 12; }

std::string local(const QString& s) { return s.toLocal8Bit().toStdString(); }

korapp::CDocument* openAsDocument(const QString& gvdPath) {
  korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp();
  return app ? app->OpenDocumentFile(gvdPath) : nullptr;
}

}  // namespace

int FormatRow(const QString& source, int row) {
  const int count = static_cast<int>(std::size(kFormats));
  // Keeps the table index below valid whatever row comes in: 0 becomes 1, and a row past the end
  // becomes the last.
  row = std::clamp(row, 1, count);
  const QString name = QFileInfo(source).fileName();
  auto matches = [&name](const ImportFormat& f) {
    for (const QString& pattern : QString::fromLatin1(f.pattern).split(';'))
      if (QDir::match(pattern, name)) return true;  // case-insensitive wildcards
    return false;
  };
  // The user's choice goes first, as several rows can share a pattern. With row 3 and data.csv the
  // answer is 3; with row 3 and survey.sav the search below finds the first SPSS row instead.
  if (matches(kFormats[row - 1])) return row;
  // the file's extension names its format where the chosen filter does not fit it
  for (int k = 0; k < count; ++k)
    if (matches(kFormats[k])) return k + 1;
  // A name that fits no pattern is read in the format the user chose.
  return row;
}

int PositiveNumber(const QString& text) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok, 10);
  // Text such as "12abc", "-3" or a number too large for int gives 0, which CNumVarDlg::accept
  // refuses.
  return ok && n > 0 ? n : 0;
}

CNumVarDlg::CNumVarDlg(int number, bool namesAtTop, QWidget* parent)
    : QDialog(parent), edit_(new QLineEdit(this)), spin_(new QSpinBox(this)),
      check_(new QCheckBox("&Variable names at top of file", this)), ok_(new QPushButton("OK", this)) {
  setObjectName(QString::number(IDD));
  setWindowTitle("Enter Number of Variables");
  auto* label = new QLabel("&Number of variables:", this);
  label->setBuddy(edit_);
  edit_->setObjectName(QString::number(IDC_NUMBER));
  spin_->setObjectName(QString::number(IDC_SPIN));
  spin_->setRange(1, 32767);
  spin_->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  // Narrow on purpose, as the number is shown and typed in edit_; the spin box contributes its
  // arrows and writes each new value into the edit.
  spin_->setMaximumWidth(20);
  check_->setObjectName(QString::number(IDC_NAMES));
  check_->setChecked(namesAtTop);
  ok_->setObjectName("1");
  ok_->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  auto* grid = new QGridLayout(this);
  grid->addWidget(label, 0, 0);
  grid->addWidget(edit_, 0, 1);
  grid->addWidget(spin_, 0, 2);
  grid->addWidget(check_, 1, 0, 1, 3);
  // OK and Cancel side by side at the bottom right
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  grid->setRowMinimumHeight(2, 6);
  grid->addLayout(buttons, 3, 0, 1, 3);
  // A negative proposal leaves the edit empty, so the user has to enter a count.
  if (number >= 0) edit_->setText(QString::number(number));
  connect(spin_, &QSpinBox::valueChanged, this, [this](int v) { edit_->setText(QString::number(v)); });
  connect(edit_, &QLineEdit::textChanged, this, [this] { updateOk(); });
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The proposed text was set before textChanged was connected, so the OK button needs this first
  // call to match it.
  updateOk();
}

void CNumVarDlg::updateOk() { korpath::EnableOkIfPositive(this); }

// Keeps the dialog open until the text is a positive number. After an Accepted result number() is
// therefore above 0, and namesAtTop() holds the state of the check box at that moment.
void CNumVarDlg::accept() {
  number_ = PositiveNumber(edit_->text());
  if (number_ <= 0) return;
  names_ = check_->isChecked();
  QDialog::accept();
}

namespace {

// The names a sheet could not take as they were, each with the name it took.
void ShowRenamings(const std::vector<std::string>& renamed) {
  if (renamed.empty()) return;
  QStringList lines;
  for (const std::string& n : renamed) lines << "    " + QString::fromLocal8Bit(n.c_str());
  korapp::AfxMessageBox("A variable name is at most 8 letters, digits or _, a letter first, and unique. "
                        "These names were changed:\n" + lines.join("\n"),
                        korapp::kButtonsOk, korapp::kIconInformation);
}

}  // namespace

bool RunAsciiConverter(const QString& dataPath, const QString& gvdPath) {
  // The proposal only fills in the dialog; the conversion uses what the user confirms there.
  const korapp::AsciiProposal p = korapp::ProposeAsciiLayout(local(dataPath));
  CNumVarDlg dlg(p.nVars, p.namesAtTop, korapp::APPUTIL_GetMainFrame());
  if (korapp::services().runModal(dlg, CNumVarDlg::IDD) != QDialog::Accepted) return false;
  korapp::AsciiResult r;
  {
    // Lives in its own block so that the progress display is gone before a message box or the
    // status text appears.
    std::unique_ptr<korapp::Progress> progress =
        korapp::services().progress(QString("Importing %1").arg(QFileInfo(dataPath).fileName()));
    r = korapp::ConvertAsciiToGvd(local(dataPath), local(gvdPath), dlg.number(), dlg.namesAtTop(),
                                  [&progress](long done, long total) { return progress->step(done, total); });
  }
  // A stopped run is told in the status bar and a failed one in an error box. Both return before
  // the target is opened as a document.
  if (r.stopped) {
    if (korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame())
      frame->GetStatusBar()->showMessage(QString::fromLocal8Bit(r.message.c_str()));
    return false;
  }
  if (!r.ok) {
    korapp::AfxMessageBox(QString::fromLocal8Bit(r.message.c_str()), korapp::kButtonsOk, korapp::kIconError);
    return false;
  }
  if (korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame()) {
    QStringList notes;
    if (!r.renamed.empty()) notes << QString("%1 names made valid").arg(r.renamed.size());
    if (r.nonNumeric > 0) notes << QString("%1 values that were no number stored as missing").arg(r.nonNumeric);
    // With nothing to tell, the status bar keeps its present text.
    if (!notes.isEmpty()) frame->GetStatusBar()->showMessage(notes.join("; "));
  }
  ShowRenamings(r.renamed);
  // Opened last, once the converter has finished writing the file. The return value speaks for the
  // conversion and not for this opening.
  openAsDocument(gvdPath);
  return true;
}

void OnImportData() {
  QStringList filters;
  // The filters follow the table's order, which lets the row that comes back serve as a table row.
  for (const ImportFormat& f : kFormats)
    filters << QString("%1 (%2)").arg(f.description, f.pattern);
  int row = 3;  // text data are the most common: the chooser opens on comma-delimited files
  const QString source = korapp::services().chooseFile(false, "Import Data", filters, &row);
  if (source.isEmpty()) return;
  // FormatRow answers from 1 up to the table's size, so subtracting 1 stays inside the table. The
  // chosen filter can be overruled here by the file's extension.
  const ImportFormat& format = kFormats[FormatRow(source, row) - 1];
  korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp();
  // Looked up before the save chooser, since both the chooser's filter and the new sheet come from
  // this template; without it the command ends.
  korapp::CDocTemplate* type = app ? app->FindDocTemplate("GALVIR Data") : nullptr;
  if (!type) return;
  // the save chooser proposes the data file's name with the data sheet's extension
  QString gvd = korapp::services().chooseSaveFile(
      "Save As", {type->docString(3)}, QFileInfo(source).completeBaseName() + ".gvd");
  if (gvd.isEmpty()) return;
  // A typed "survey" becomes "survey.gvd", while a name with some other suffix is left as typed.
  if (QFileInfo(gvd).suffix().isEmpty()) gvd += ".gvd";  // the data sheet's own extension
  if (format.code < 0) {
    RunAsciiConverter(source, gvd);
    return;
  }
  kordata::ImportResult r;
  if (readerServes(format.code)) r = kordata::ImportForeignFile(local(source), local(gvd));
  else r.status = kordata::ImportStatus::OtherOpenError;
  if (r.status != kordata::ImportStatus::Ok) {
    // A write failure names the GVD file, and the other failures name the source.
    const auto text = kordata::ImportMessage(
        r.status, local(r.status == kordata::ImportStatus::CannotWrite ? gvd : source), r.detail);
    korapp::AfxMessageBox(QString::fromLocal8Bit(text.first.c_str()), korapp::kButtonsOk, korapp::kIconWarning);
    return;
  }
  // A sheet already open on the target path is loaded anew instead of getting a second window on
  // the same file. If there is none, or the document found is of another type, a new sheet is
  // made.
  auto* doc = dynamic_cast<kordata::CDataDoc*>(app->FindOpenDoc(gvd, 0, 1));
  if (!doc) doc = dynamic_cast<kordata::CDataDoc*>(type->OpenNewDocument());
  if (!doc) return;
  ShowRenamings(r.renamed);
  // The save runs only after a successful load, so a sheet that failed to load does not overwrite
  // the imported file.
  if (doc->OnOpenDbmsDocument(gvd)) doc->OnSaveDocument(gvd);
  if (korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame()) {
    frame->RetitleViews(doc);  // the new file's name
    // what the sheet does not hold as the file did: its text variables, its dates as numbers
    QStringList notes{QString("%1 cases of %2 variables imported").arg(r.nCases).arg(r.nVars)};
    auto names = [](const std::vector<std::string>& list) {
      QStringList out;
      for (const std::string& n : list) out << QString::fromStdString(n);
      return out.join(", ");
    };
    if (!r.leftOut.empty()) notes << "text variables left out: " + names(r.leftOut);
    if (!r.dates.empty()) notes << "dates kept as numbers (" + names(r.dates) + ")";
    frame->GetStatusBar()->showMessage(notes.join("; "));
  }
}

void OnAsciiToGvd() {
  const QStringList filters = {"Free Format Data (*.dat)", "Comma Delimited Data (*.csv)",
                               "Tab Delimited Data (*.txt)", "SPSS for Windows (*.sav)", "All Files (*.*)"};
  int row = 1;
  const QString source = korapp::services().chooseFile(false, "Open Data File", filters, &row);
  if (source.isEmpty()) return;
  korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp();
  QString gvd = QString::fromStdString(korutils::ReplaceExt(local(source), ".GVD"));
  // The file's own extension decides, not the filter row. This route needs no variable count and
  // so bypasses the converter and its dialog.
  if (QFileInfo(source).suffix().compare("sav", Qt::CaseInsensitive) == 0) {
    if (app) app->RunServer(source, "-SPSS", 3, 0, 0, 0);
    openAsDocument(gvd);
    return;
  }
  // Yes goes on with the derived name, No asks for another one, and Cancel ends the command before
  // the converter starts.
  if (QFileInfo::exists(gvd)) {
    const QFileInfo info(gvd);
    const int answer = korapp::AfxMessageBox(
        QString("The file \"%1\"\n\nalready exist in the folder:\n     %2\n\nOverwrite?\n")
            .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath())),
        korapp::kButtonsYesNoCancel, korapp::kIconQuestion);
    if (answer == korapp::kIdCancel) return;
    if (answer == korapp::kIdNo) {
      gvd = korapp::services().chooseFile(true, info.fileName(), {"Galvir System File (*.GVD)"}, nullptr);
      if (gvd.isEmpty()) return;
      if (QFileInfo(gvd).suffix().isEmpty()) gvd += ".GVD";
    }
  }
  RunAsciiConverter(source, gvd);
}

}  // namespace korwin32
