/*
 * Puts message boxes, file choosers, modal dialogs and progress display behind one replaceable
 * UiServices object. Callers reach it through services() or the AfxMessageBox functions, which
 * forward to whatever object is current; that is the Qt implementation until setServices installs
 * another. The dialogs are sized before they are run, so that titles and file columns fit.
 */
#include "korapp/services.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QScreen>
#include <QTreeView>
#include <algorithm>
#include <limits>

namespace korapp {

int QtUiServices::messageBox(const QString& text, MessageButtons buttons, MessageIcon icon) {
  return captionedBox(text, QApplication::applicationName(), buttons, icon);
}

int QtUiServices::captionedBox(const QString& text, const QString& caption, MessageButtons buttons,
                               MessageIcon icon) {
  QMessageBox box(QApplication::activeWindow());
  box.setText(text);
  box.setWindowTitle(caption);
  switch (icon) {
    case kIconError: box.setIcon(QMessageBox::Critical); break;
    case kIconWarning: box.setIcon(QMessageBox::Warning); break;
    case kIconQuestion: box.setIcon(QMessageBox::Question); break;
    case kIconInformation: box.setIcon(QMessageBox::Information); break;
    case kIconNone: break;
  }
  switch (buttons) {
    case kButtonsOk: box.setStandardButtons(QMessageBox::Ok); break;
    case kButtonsOkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case kButtonsYesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case kButtonsYesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return kIdOk;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    // Cancel and every result not listed above come back as kIdCancel.
    default: return kIdCancel;
  }
}

// Widens a dialog whose title would be cut off. The title is measured in a bold font a quarter
// larger than the title bar font, and the frame allowance is added: 300 pixels of text need 460.
void FitTitleBar(QWidget& dialog) {
  // the title bar's icon and buttons (close, maximise, minimise) and its margins
  constexpr int frameButtons = 160;
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.25);
  const int need = QFontMetrics(font).horizontalAdvance(dialog.windowTitle()) + frameButtons;
  // Polishing applies the style and fonts first, since the size hint read next depends on them.
  dialog.ensurePolished();
  // The minimum is raised only if neither it nor the size hint gives enough room, and it stays
  // within the maximum width.
  if (dialog.minimumWidth() < need && dialog.sizeHint().width() < need)
    dialog.setMinimumWidth(std::min(need, dialog.maximumWidth()));
}

// The column layout works on the tree views inside Qt's own dialog, so the callers set
// DontUseNativeDialog before calling this.
void FitFileChooser(QFileDialog& chooser) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // Nine tenths of the free screen, at most 900 by 560: on 800 by 600 that is 720 by 540, while
  // the fallback of 1024 by 768 reaches both limits.
  chooser.resize(std::min(avail.width() * 9 / 10, 900), std::min(avail.height() * 9 / 10, 560));
  // Qt's own chooser: the detail columns take the room their headings and names need
  for (QTreeView* list : chooser.findChildren<QTreeView*>()) {
    QHeaderView* header = list->header();
    header->setMinimumSectionSize(header->fontMetrics().horizontalAdvance(QStringLiteral("Date Modified")) + 24);
    // The name column takes the width left over once the other columns have fitted their contents.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < header->count(); ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  }
  FitTitleBar(chooser);
}

QString QtUiServices::chooseFile(bool save, const QString& title, const QStringList& filters,
                                 int* filterRow) {
  QFileDialog dlg(QApplication::activeWindow(), title);
  dlg.setOption(QFileDialog::DontUseNativeDialog);  // laid out here, columns and all
  dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dlg.setNameFilters(filters);
  // filterRow counts from 1, hence the minus one. A null pointer or a row outside the list leaves
  // the dialog's own initial filter.
  if (filterRow && *filterRow >= 1 && *filterRow <= filters.size())
    dlg.selectNameFilter(filters[*filterRow - 1]);
  FitFileChooser(dlg);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  // Reached only after a file was accepted, so cancelling leaves the caller's row unchanged. A
  // filter not found in the list gives 0, as indexOf returns -1.
  if (filterRow) *filterRow = static_cast<int>(filters.indexOf(dlg.selectedNameFilter())) + 1;
  return dlg.selectedFiles().front();
}

QString QtUiServices::chooseSaveFile(const QString& title, const QStringList& filters, const QString& proposed) {
  QFileDialog dlg(QApplication::activeWindow(), title);
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setNameFilters(filters);
  if (!proposed.isEmpty()) dlg.selectFile(proposed);
  FitFileChooser(dlg);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().front();
}

int QtUiServices::runModal(QDialog& dialog, int /*idd*/) {
  FitTitleBar(dialog);
  return dialog.exec();
}

namespace {

// Qt's progress dialog with a Cancel button: it comes up once the step has taken a second,
// modal, and from then on the events are served at each step (the Cancel button among them);
// a step that ends sooner never shows it and serves no event.
class QtProgress : public Progress {
 public:
  explicit QtProgress(const QString& text)
      : dialog_(text, QStringLiteral("Cancel"), 0, 1, QApplication::activeWindow()) {
    dialog_.setMinimumDuration(std::numeric_limits<int>::max());  // shown by step(), not by itself
    dialog_.setAutoClose(false);
    // With both automatic actions off, reaching the maximum neither hides nor resets the dialog;
    // it lasts until this object is destroyed.
    dialog_.setAutoReset(false);
    clock_.start();
  }
  bool step(long done, long total) override {
    // A total of 0 becomes 1, because Qt shows a range of 0 to 0 as a busy indicator. The upper
    // limit keeps the conversion to int within range.
    const int max = static_cast<int>(std::clamp<long>(total, 1, 1L << 30));
    if (dialog_.maximum() != max) dialog_.setMaximum(max);
    dialog_.setValue(static_cast<int>(std::clamp<long>(done, 0, max)));
    if (!dialog_.isVisible() && clock_.elapsed() >= 1000) {
      // Modality must be set before show, as Qt does not apply a change to a window already
      // visible.
      dialog_.setWindowModality(Qt::ApplicationModal);
      dialog_.show();
    }
    if (dialog_.isVisible()) QCoreApplication::processEvents();
    // False tells the caller to stop its work; this object does not interrupt anything itself.
    return !dialog_.wasCanceled();
  }

 private:
  QProgressDialog dialog_;
  QElapsedTimer clock_;
};

}  // namespace

// Defined on the base class, so derived services inherit this dialog unless they provide their
// own.
std::unique_ptr<Progress> UiServices::progress(const QString& text) { return std::make_unique<QtProgress>(text); }

namespace {
QtUiServices qtServices;
UiServices* current = &qtServices;
}  // namespace

UiServices& services() { return *current; }

// Passing null restores the Qt implementation, so current is never null. The replacement is not
// owned and must outlive its use.
void setServices(UiServices* replacement) { current = replacement ? replacement : &qtServices; }

int AfxMessageBox(const QString& text, MessageButtons buttons, MessageIcon icon) {
  return services().messageBox(text, buttons, icon);
}

int AfxMessageBox(const QString& text, const QString& caption, MessageButtons buttons, MessageIcon icon) {
  return services().captionedBox(text, caption, buttons, icon);
}

}  // namespace korapp
