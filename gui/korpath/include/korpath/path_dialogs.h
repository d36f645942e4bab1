// Small dialogs of the path-diagram editor: Options with Visible, Options for Object, Shape
// Properties, Set Starting or Fixed Values, Characteristics and Zoom.  Controls carry their
// ids as object names; the handlers are public.
#pragma once

#include "korapp/options.h"
#include "korpath/setup_dialogs.h"

namespace korpath {

// Names of the eight object types of the option record.
extern const char* const g_objectTypeNames[8];

// Shape Properties (209): outline thickness 1 to 32767 and the pen style carried through.
class CShapeDlg : public CSetupDialog {
 public:
  explicit CShapeDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  bool OnOK();
  unsigned m_nThickness = 1;
  int m_nStyle = 0;
};

// Set Starting or Fixed Values (211).
class CSetValueDlg : public CSetupDialog {
 public:
  CSetValueDlg(QWidget* parent, double value);
  void OnInitDialog();
  bool OnOK();
  double m_dValue;
};

// Characteristics (199): the text in a read-only static control.
class CCharacteristicsDlg : public CSetupDialog {
 public:
  CCharacteristicsDlg(QWidget* parent, const QString& text);
  void OnInitDialog();
  QString m_strText;
};

// Zoom (218).
class CZoomDlg : public CSetupDialog {
 public:
  CZoomDlg(QWidget* parent, double zoom);
  void OnInitDialog();
  // False (after its message) when the percentage is refused.
  bool OnOK();
  double m_dZoom;
};

// Visible (316): the path and variable visibility flags of the record.
class CVisibleDlg : public CSetupDialog {
 public:
  CVisibleDlg(QWidget* parent, korapp::CPathOption* option);
  void OnInitDialog();
  void OnClicked(int id);
  bool OnOK();
  korapp::CPathOption* m_pOption;
};

// Options for Object (205): copies of one object's pen, brush, font and text colour.
class CObjOptionsDlg : public CSetupDialog {
 public:
  CObjOptionsDlg(QWidget* parent, const korapp::LogPen& pen, const korapp::LogBrush& brush,
                 const korapp::LogFont& font, korapp::Colour text);
  void OnOutline();
  void OnColour(int id);
  void OnFont();
  korapp::LogPen m_pen;
  korapp::LogBrush m_brush;
  korapp::LogFont m_font;
  korapp::Colour m_crText;
};

// Options (202): a copy of the option record edited per object type.
class CPathOptionsDlg : public CSetupDialog {
 public:
  CPathOptionsDlg(QWidget* parent, const korapp::CPathOption& option, int type);
  void OnInitDialog();
  void OnSelChange();
  void OnButton(int id);
  bool OnOK();
  korapp::CPathOption m_option;
  int m_nType;
};

// Runs a modal dialog through the services, with OnOK checked by the dialog's OK button.
int RunPathDialog(CSetupDialog& dialog);

}  // namespace korpath
