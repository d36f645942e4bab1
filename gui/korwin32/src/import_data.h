// The data import commands of KorWin32: 9045 "Import Data..." and 9046 "ASCII Data to .GVD",
// and the "Enter Number of Variables" dialog.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace korwin32 {

enum ImportCommand { ID_IMPORT_DATA = 9045, ID_ASCII_TO_GVD = 9046 };

class CNumVarDlg : public QDialog {
 public:
  static constexpr int IDD = 510;
  static constexpr int IDC_NUMBER = 1010, IDC_SPIN = 9003, IDC_NAMES = 9002;
  // `number` below 0 proposes no count.
  CNumVarDlg(int number, bool namesAtTop, QWidget* parent = nullptr);
  int number() const { return number_; }
  bool namesAtTop() const { return names_; }
  void accept() override;

 private:
  void updateOk();
  QLineEdit* edit_;
  QSpinBox* spin_;
  QCheckBox* check_;
  QPushButton* ok_;
  int number_ = 0;
  bool names_ = false;
};

// The 1-based row of the import format table for `source`: the chosen `row` when its pattern
// fits the file's name, else the first row whose pattern does, else `row`.
int FormatRow(const QString& source, int row);

// The value of the dialog's edit text: a base-10 number above 0, else 0.
int PositiveNumber(const QString& text);

// The commands; each ends quietly on Cancel.
void OnImportData();
void OnAsciiToGvd();
// The converter of both commands on a chosen text file and GVD name: the dialog, the
// conversion, then the GVD file opened as a document.  False when it stopped.
bool RunAsciiConverter(const QString& dataPath, const QString& gvdPath);

}  // namespace korwin32
