// Small dialogs of the path-diagram editor.
#include "korpath/path_dialogs.h"

#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <cstdlib>

#include "korapp/app_util.h"
#include "korapp/main_frame.h"
#include "korapp/services.h"

namespace korpath {

// The position in this array is the object type. CPathOptionsDlg fills its combo in this order and
// uses the combo index directly on the fonts, fontColours, pens and brushes of the options, so
// moving an entry would attach its settings to another name.
const char* const g_objectTypeNames[8] = {"X-Variables",      "Y-Variables",      "Ksi-Variables",
                                          "Eta-Variables",    "Fixed Parameters", "Freed Parameters",
                                          "Constrained Parameters", "Text"};

namespace {

// OK runs the check; the dialog closes with 1 when it passes.
template <typename D>
void ConnectOk(D* dialog) {
  // The OK button must already exist when this runs, so constructors call it after
  // AddButton(IDOK). Passing the dialog as context ends the connection with it.
  QObject::connect(dialog->Button(IDOK), &QAbstractButton::clicked, dialog, [dialog] {
    // A false result leaves the dialog open for another try.
    if (dialog->OnOK()) dialog->done(IDOK);
  });
}

// The platform's colour dialog on a colour; false when cancelled.
bool ChooseColour(QWidget* parent, korapp::Colour& c) {
  // A colour keeps red in the lowest byte, then green, then blue: 0xFF8000 is red 0, green 128,
  // blue 255. Line up any change here with the packing below, which is the reverse step.
  QColorDialog dialog(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF), parent);
  // Returning before the assignment leaves the caller's colour as it was.
  if (korapp::services().runModal(dialog, 0) != QDialog::Accepted) return false;
  const QColor q = dialog.selectedColor();
  c = static_cast<korapp::Colour>(q.red() | (q.green() << 8) | (q.blue() << 16));
  return true;
}

// Shape Properties on a pen: both widths and the style on OK.
void EditOutline(QWidget* parent, korapp::LogPen& pen) {
  CShapeDlg shape(parent);
  shape.m_nThickness = static_cast<unsigned>(pen.widthX);
  // The dialog has no control for the style, so the value only travels through m_nStyle and back
  // into the pen.
  shape.m_nStyle = static_cast<int>(pen.style);
  if (RunPathDialog(shape) != IDOK) return;
  pen.widthX = pen.widthY = static_cast<int>(shape.m_nThickness);
  pen.style = static_cast<unsigned>(shape.m_nStyle);
}

// The dialog gets pointers to the caller's own font and colour, and the result of DoModal is not
// looked at, so nothing here restores the old values after a cancel.
void EditFont(korapp::LogFont& font, korapp::Colour& colour) {
  korapp::CFontDlg dialog(&font, &colour, 257);
  dialog.DoModal();
}

}  // namespace

int RunPathDialog(CSetupDialog& dialog) {
  // The result can come from done() with IDOK or IDCANCEL, or from Qt's own Accepted and Rejected,
  // for example when Escape closes the dialog. Both kinds are mapped so callers need to compare
  // with IDOK only.
  const int r = korapp::services().runModal(dialog, dialog.idd());
  return r == QDialog::Accepted ? IDOK : r == QDialog::Rejected ? IDCANCEL : r;
}

// ---------------------------------------------------------------- Shape Properties

CShapeDlg::CShapeDlg(QWidget* parent) : CSetupDialog(209, "Shape Properties", parent) {
  AddLabel(0, "Outline Thickness");
  AddEdit(185);
  AddButton(IDOK, "OK")->setDefault(true);
  connect(AddButton(IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { done(IDCANCEL); });
  LayOut(2);
  ConnectOk(this);
}

// The edit must be filled after EditOutline has set m_nThickness, which happens once the
// constructor has returned.
void CShapeDlg::OnInitDialog() { SetText(185, QString::number(m_nThickness)); }

bool CShapeDlg::OnOK() {
  int32_t v = 0;
  // The number goes into a local first, so an entry outside 1 to 32767 leaves m_nThickness
  // unchanged.
  if (!ReadInt(185, v, 1, 32767)) return false;
  m_nThickness = static_cast<unsigned>(v);
  return true;
}

// ---------------------------------------------------------------- Set Value

CSetValueDlg::CSetValueDlg(QWidget* parent, double value)
    : CSetupDialog(211, "Set Starting or Fixed Values", parent), m_dValue(value) {
  AddLabel(0, "Set Value To:");
  AddEdit(184);
  AddButton(IDOK, "OK")->setDefault(true);
  connect(AddButton(IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { done(IDCANCEL); });
  LayOut(2);
  ConnectOk(this);
  // Runs last because it fills and focuses edit 184, which has to exist by then.
  OnInitDialog();
}

void CSetValueDlg::OnInitDialog() {
  // Fifteen significant digits show 0.1 as 0.1 and not as 0.10000000000000001.
  SetText(184, QString::number(m_dValue, 'g', 15));
  korapp::CenterDialogBox(this);
  Control(184)->setFocus();
}

bool CSetValueDlg::OnOK() { return ReadDouble(184, m_dValue); }

// ---------------------------------------------------------------- Characteristics

CCharacteristicsDlg::CCharacteristicsDlg(QWidget* parent, const QString& text)
    : CSetupDialog(199, "Characteristics", parent), m_strText(text) {
  AddLabel(159, text);
  // There is nothing to read back from this dialog, so OK closes it without an OnOK check.
  connect(AddButton(IDOK, "OK"), &QPushButton::clicked, this, [this] { done(IDOK); });
  LayOut(1);
  OnInitDialog();
}

void CCharacteristicsDlg::OnInitDialog() {
  SetText(159, m_strText);
  korapp::CenterDialogBox(this);
}

// ---------------------------------------------------------------- Zoom

namespace {
// The fixed zoom choices, with 1.0 as 100%. Box 194 is not in the table because its factor comes
// from edit 325.
const struct {
  int id;
  double zoom;
  const char* text;
} kZoomButtons[] = {{191, 0.5, "&Page"}, {189, 0.75, "75%"}, {186, 1.0, "100%"},
                    {187, 2.0, "200%"},  {188, 4.0, "400%"}};
}  // namespace

CZoomDlg::CZoomDlg(QWidget* parent, double zoom) : CSetupDialog(218, "Zoom", parent), m_dZoom(zoom) {
  for (const auto& b : kZoomButtons) AddCheck(b.id, b.text);
  AddCheck(194, "Percent");
  AddEdit(325);
  AddLabel(0, "%");
  AddButton(IDOK, "OK")->setDefault(true);
  connect(AddButton(IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { done(IDCANCEL); });
  // the six buttons are one radio group
  for (int id : {191, 189, 186, 187, 188, 194})
    connect(Button(id), &QAbstractButton::clicked, this, [this, id] {
      // The clicked box is set as well, so clicking one that is already on cannot switch it off
      // and leave the group empty.
      for (int other : {191, 189, 186, 187, 188, 194}) SetCheck(other, other == id);
    });
  LayOut(3);
  ConnectOk(this);
  OnInitDialog();
}

void CZoomDlg::OnInitDialog() {
  bool found = false;
  for (const auto& b : kZoomButtons) {
    // The tolerance absorbs the single-precision factor OnOK stores: a typed 75 gives about 0.75
    // and selects the 75% box next time.
    const bool on = !found && std::abs(b.zoom - m_dZoom) < 0.001;
    SetCheck(b.id, on);
    found = found || on;
  }
  SetCheck(194, !found);
  // A zoom of 1.25 matches no fixed choice, so Percent is checked and the edit shows 125.
  if (!found) SetText(325, QString::number(std::lround(m_dZoom * 100)));
}

bool CZoomDlg::OnOK() {
  // A checked fixed choice wins before the edit is read, so text left in the edit is then ignored.
  for (const auto& b : kZoomButtons)
    if (IsChecked(b.id)) {
      m_dZoom = b.zoom;
      return true;
    }
  const QByteArray text = Text(325).left(15).toLatin1();
  // atoi takes the leading digits and gives 0 for empty or non-numeric text, which the range test
  // below rejects.
  const int n = std::atoi(text.constData());
  if (n >= 50 && n <= 400) {
    m_dZoom = static_cast<float>(n) * 0.01f;  // the factor in single precision
    return true;
  }
  korapp::AfxMessageBox("Please enter a number between 50 and 400!");
  return false;
}

// ---------------------------------------------------------------- Visible

namespace {
// Boxes 165-173 are path flags 1-9 (visibility flags 0-8), 174-177 the variable flags
// (visibility flags 14-17).
int VisibleFlag(int id) { return id <= 173 ? id - 165 : id - 174 + 14; }
}  // namespace

CVisibleDlg::CVisibleDlg(QWidget* parent, korapp::CPathOption* option)
    : CSetupDialog(316, "Visible", parent), m_pOption(option) {
  // The order must follow the box ids from 165 on, since the text is picked with id - 165. The
  // last entry belongs to box 178, which has no flag of its own.
  static const char* const kTexts[] = {"Y-Measurement Path",
                                       "X-Measurement Path",
                                       "Path Among Dependent Latent",
                                       "Path Between Independent and Dependent Latent",
                                       "Correlated Factors",
                                       "Structural Erros",
                                       "Measurement Errors in Y-variables",
                                       "Measurement Errors in X-variables",
                                       "Correlated Errors of X and Y",
                                       "X-Variables",
                                       "Ksi-Variables",
                                       "Eta-Variables",
                                       "Y-Variables",
                                       "Show All"};
  for (int id = 165; id <= 178; ++id) {
    AddCheck(id, kTexts[id - 165]);
    // Qt emits clicked on user action and not on setChecked, so loading the flags does not start
    // the linking in OnClicked.
    connect(Button(id), &QAbstractButton::clicked, this, [this, id] { OnClicked(id); });
  }
  AddButton(IDOK, "OK")->setDefault(true);
  connect(AddButton(IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { done(IDCANCEL); });
  AddButton(9, "&Help")->setEnabled(false);
  LayOut(2);
  ConnectOk(this);
  OnInitDialog();
}

void CVisibleDlg::OnInitDialog() {
  // Box 176, for example, reads flag 176 - 174 + 14 = 16.
  for (int id = 165; id <= 177; ++id) SetCheck(id, m_pOption->furtherSwitches[VisibleFlag(id)] != 0);
  korapp::CenterDialogBox(this);
}

void CVisibleDlg::OnClicked(int id) {
  const bool s = IsChecked(id);
  // The boxes in take copy the new state in both directions, while clear is only ever switched
  // off. Unticking 174 clears 166, 172 and 173; ticking it again sets 166 and 172 but leaves 173
  // off.
  auto follow = [&](std::initializer_list<int> take, int clear) {
    for (int t : take) SetCheck(t, s);
    if (!s) SetCheck(clear, false);
  };
  switch (id) {
    case 174: follow({166, 172}, 173); break;
    case 175: follow({167}, 169); break;
    case 176: follow({167, 165}, 170); break;
    case 177: follow({165, 171}, 173); break;
    case 178:
      // Show All works one way: unticking it leaves the other boxes as they are.
      if (s)
        for (int b = 165; b <= 177; ++b) SetCheck(b, true);
      break;
    default: break;
  }
}

bool CVisibleDlg::OnOK() {
  // Writes straight into the caller's option object, which must outlive the dialog. Nothing is
  // written before OK.
  for (int id = 165; id <= 177; ++id) m_pOption->furtherSwitches[VisibleFlag(id)] = IsChecked(id) ? 1 : 0;
  return true;
}

// ---------------------------------------------------------------- Options for Object

CObjOptionsDlg::CObjOptionsDlg(QWidget* parent, const korapp::LogPen& pen, const korapp::LogBrush& brush,
                               const korapp::LogFont& font, korapp::Colour text)
    : CSetupDialog(205, "Options for Object", parent), m_pen(pen), m_brush(brush), m_font(font), m_crText(text) {
  // The buttons edit the dialog's own copies at once, so OK and Cancel differ only in the returned
  // code, and the caller has to take the members over on OK.
  connect(AddButton(36064, "Out&line"), &QPushButton::clicked, this, [this] { OnOutline(); });
  connect(AddButton(36061, "&Outline Color"), &QPushButton::clicked, this, [this] { OnColour(36061); });
  connect(AddButton(36020, "&Font"), &QPushButton::clicked, this, [this] { OnFont(); });
  connect(AddButton(36006, "Fill &Color"), &QPushButton::clicked, this, [this] { OnColour(36006); });
  connect(AddButton(IDOK, "OK"), &QPushButton::clicked, this, [this] { done(IDOK); });
  connect(AddButton(IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { done(IDCANCEL); });
  LayOut(2);
  korapp::CenterDialogBox(this);
}

void CObjOptionsDlg::OnOutline() { EditOutline(this, m_pen); }
// Id 36006 edits the fill colour in the brush; any other id edits the outline colour in the pen.
void CObjOptionsDlg::OnColour(int id) { ChooseColour(this, id == 36006 ? m_brush.colour : m_pen.colour); }
void CObjOptionsDlg::OnFont() { EditFont(m_font, m_crText); }

// ---------------------------------------------------------------- Options

CPathOptionsDlg::CPathOptionsDlg(QWidget* parent, const korapp::CPathOption& option, int type)
    : CSetupDialog(202, "Options", parent), m_option(option), m_nType(type) {
  AddLabel(0, "Type of Object:");
  QComboBox* combo = AddCombo(183);
  for (const char* name : g_objectTypeNames) combo->addItem(name);
  // Connected after the items are added, because adding the first item changes the current index
  // and would call OnSelChange before the Fill Color button exists.
  connect(combo, &QComboBox::currentIndexChanged, this, [this] { OnSelChange(); });
  static const struct {
    int id;
    const char* text;
  } kButtons[] = {{36064, "Out&line"},   {36061, "&Outline Color"},   {36006, "Fill &Color"},
                  {36020, "&Font"},      {36022, "&Visible"},         {154, "Background Color"},
                  {155, "Non-significant t Color"}};
  for (const auto& b : kButtons) {
    const int id = b.id;
    connect(AddButton(id, b.text), &QPushButton::clicked, this, [this, id] { OnButton(id); });
  }
  AddCheck(163, "Enable Full Drag");
  AddCheck(179, "Adjust labels automatically");
  AddCheck(164, "Disable Error and Warning Messages");
  AddButton(IDOK, "OK")->setDefault(true);
  connect(AddButton(IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { done(IDCANCEL); });
  AddButton(9, "&Help")->setEnabled(false);
  LayOut(2);
  ConnectOk(this);
  OnInitDialog();
}

void CPathOptionsDlg::OnInitDialog() {
  Combo(183)->setCurrentIndex(m_nType);
  SetCheck(163, m_option.drawSwitches[1] != 0);
  SetCheck(179, m_option.drawSwitches[2] != 0);
  SetCheck(164, m_option.drawSwitches[4] != 0);
  // Called explicitly because setCurrentIndex emits no signal when the index stays the same, as
  // with type 0.
  OnSelChange();
  korapp::CenterDialogBox(this);
}

void CPathOptionsDlg::OnSelChange() {
  const int t = Combo(183)->currentIndex();
  // Fill Color is off for types 4 to 6, the three parameter types, and on for the variables and
  // Text.
  Enable(36006, t < 4 || t > 6);
}

void CPathOptionsDlg::OnButton(int id) {
  // The combo index is -1 when nothing is selected, so it is raised to 0 before it indexes the
  // arrays below. The background colour does not depend on the type, so button 154 leaves m_nType
  // alone.
  if (id != 154) m_nType = std::max(0, Combo(183)->currentIndex());
  const int t = m_nType;
  switch (id) {
    case 36020: EditFont(m_option.fonts[t], m_option.fontColours[t]); break;
    case 36064: EditOutline(this, m_option.pens[t]); break;
    case 36006: ChooseColour(this, m_option.brushes[t].colour); break;
    case 36061: ChooseColour(this, m_option.pens[t].colour); break;
    case 154: ChooseColour(this, m_option.drawColours[0]); break;
    case 155: ChooseColour(this, m_option.drawColours[2]); break;
    case 36022: {
      // The visibility dialog works on this dialog's m_option copy and writes it on its own OK, so
      // its result needs no check here.
      CVisibleDlg visible(this, &m_option);
      RunPathDialog(visible);
      break;
    }
    default: break;
  }
}

bool CPathOptionsDlg::OnOK() {
  // Only the three check boxes and the type are collected here; the buttons have already changed
  // m_option. The switch indexes must match those in OnInitDialog.
  m_option.drawSwitches[1] = IsChecked(163) ? 1 : 0;
  m_option.drawSwitches[2] = IsChecked(179) ? 1 : 0;
  m_option.drawSwitches[4] = IsChecked(164) ? 1 : 0;
  m_nType = std::max(0, Combo(183)->currentIndex());
  return true;
}

}  // namespace korpath
