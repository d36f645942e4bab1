// Making an MDM file from ASCII raw data: "Select MDM type" (2510), the
// Make MDM dialogs (2512, 2511, 2544, 2545), "Missing Data" (2500) and
// "Enter Variable Labels" (2501, 2502, 2530).
#pragma once

#include <QStringList>
#include <functional>
#include <string>

#include "dialogs/wtrv_dialog.h"
#include "mdm/mdm_template.h"

class QAbstractButton;
class QLabel;
class QScrollBar;

namespace trv::wtrv {

class Interaction;

class SelectMdmTypeDialog : public WtrvDialog {
  Q_OBJECT
 public:
  SelectMdmTypeDialog(Context& ctx, QWidget* parent);
  void onInitDialog() override;
  void onOK();
  void reject() override;

 private:
  Context& ctx_;
};

// What the Make MDM dialogs ask of the main window.
struct MakeMdmHooks {
  std::function<QString(bool save, int kind)> chooseFile;
  std::function<void(const std::string& program, const QStringList& arguments, bool wait)> runProgram;
  std::function<void(const std::string& path, bool wait)> runEditor;
  std::function<void()> openMdm;  // after Done with an MDM name
  std::function<MdmBuild()> build;  // how the last build went
};

class MakeMdmAsciiDialog : public WtrvDialog {
  Q_OBJECT
 public:
  MakeMdmAsciiDialog(Context& ctx, MakeMdmState& state, Services& services, Interaction& ui, MakeMdmHooks hooks,
                     QWidget* parent);
  void onInitDialog() override;
  // Done (2) and Escape.
  void reject() override;

 private:
  void browse(int k);
  void labels(int k);
  void openTemplate();
  void saveTemplate();
  void editTemplate();
  void makeMdm();
  void checkStats();
  // The edits into the state; the dialog's field check and template writer.
  void readFields();
  bool writeTemplate();
  void showFields();

  Context& ctx_;
  MakeMdmState& s_;
  Services& services_;
  Interaction& ui_;
  MakeMdmHooks hooks_;
};

// Make MDM from statistics-package files (2514, 2513, 2546, 2547).
class MakeMdmStatDialog : public WtrvDialog {
  Q_OBJECT
 public:
  MakeMdmStatDialog(Context& ctx, MakeMdmState& state, Services& services, Interaction& ui, MakeMdmHooks hooks,
                    QWidget* parent);
  void onInitDialog() override;
  void reject() override;

 private:
  void setType(int position);
  void browse(int k);
  void choose(int k);
  void openTemplate();
  void saveTemplate();
  void makeMdm();
  void showChooseButtons(bool on);
  // The fields of a template just read: its name, MDM name, files, file type and missing-data radios.
  void showTemplateFields();
  // The edits into the state before a template is written or a build starts.
  void readFields();
  bool writeTemplate();

  Context& ctx_;
  MakeMdmState& s_;
  Services& services_;
  Interaction& ui_;
  MakeMdmHooks hooks_;
};

// "Choose variables" (2522..2525, 2550, 2551) of level k, 24 variables a page.
class ChooseVariablesDialog : public WtrvDialog {
  Q_OBJECT
 public:
  ChooseVariablesDialog(int k, const Context& ctx, MakeMdmState& state, Services& services, QWidget* parent);
  void onInitDialog() override;
  void onOK();
  void reject() override;

 private:
  void keepPage();
  void showPage(int page);
  void clicked(int row, int box);  // box 0 role 1, 1 in MDM, 2 role 2, 3 role 3, 4 indicator
  QAbstractButton* box(int row, int which) const;

  int k_;
  const Context& ctx_;
  MakeMdmState& s_;
  Services& services_;
  QScrollBar* pages_ = nullptr;
  QLabel* caption_ = nullptr;
  int page_ = 0, pageCount_ = 0;
};

class MissingDataDialog : public WtrvDialog {
  Q_OBJECT
 public:
  MissingDataDialog(MakeMdmState& state, Services& services, const Preferences& prefs, QWidget* parent);
  void onInitDialog() override;
  void onOK();

 private:
  MakeMdmState& s_;
  Services& services_;
};

class VariableLabelsDialog : public WtrvDialog {
  Q_OBJECT
 public:
  // Level k (0..2) with `count` names; idd 2501 (indicators), 2502 (missing codes) or 2530.
  VariableLabelsDialog(int idd, int k, const Context& ctx, MakeMdmState& state, Services& services, QWidget* parent);
  void onInitDialog() override;
  void onOK();

 private:
  // Shows page `page` (24 names each) and keeps the one shown before.
  void keepPage();
  void showPage(int page);

  int k_;
  const Context& ctx_;
  MakeMdmState& s_;
  Services& services_;
  QScrollBar* pages_ = nullptr;
  int page_ = 0;
  std::vector<std::string> names_;
  std::vector<std::string> codes_;
  std::vector<int> indicators_;
};

}  // namespace trv::wtrv
