// The editor window of the text views: a rich-text edit that answers the editor messages
// the views send.  Files load as 8-bit text shown as Latin-1 and save back byte for byte.
#pragma once

#include <QImage>
#include <QTextEdit>
#include <functional>

namespace koredit {

// Editor messages.
enum EditorMessage : unsigned {
  EM_INSERTFILE = 1044,      // lParam: QString* path; inserts the file's text at the caret
  EM_REFRESH = 1085,
  EM_GETALIGN = 1094,        // 0 left, 1 right, 2 centre, 3 justify
  EM_GETCARET = 1097,        // lParam: int* position
  EM_GETINSERTMODE = 1099,   // 1 insert, 0 overwrite
  EM_GETSTYLE = 1105,        // style bits of the selection or caret
  EM_HASSELECTION = 1126,
  EM_GETSPACING = 1127,      // 0 single, 1 one and a half, 2 double
  EM_LOADTEXT = 1157,        // lParam: QString* path; 1 on success
  EM_ISMODIFIED = 1164,
  EM_PREVIEW = 1184,         // toggles print preview
  EM_PRINT = 1185,           // lParam: QPagedPaintDevice*
  EM_SAVETEXT = 1214,        // wParam 4162, lParam: QString* path
  EM_FIND = 1218,            // lParam: FindRequest*; 1 when found
  EM_SELECTALL = 1219,
  EM_DOUBLECLICK = 1221,     // selects the word at the caret
  EM_SETALIGN = 1222,
  EM_SETCARET = 1225,        // wParam: position
  EM_SHOWMARKS = 1226,       // wParam: 1 show paragraph marks
  EM_SETINSERTMODE = 1230,
  EM_SETWRAP = 1233,         // wParam: 1 automatic line break
  EM_SETSPACING = 1234,
  EM_SETCOLOURS = 1237,
  EM_SETSTYLE = 1244,        // wParam: style bits, lParam -1: the selection
  EM_LOADRTF = 1287,
  EM_SAVERTF = 1289,
  EM_CLOSE = 1290,
  EM_RESETMODIFIED = 1294,   // the text counts as unchanged from here
  EM_GETWRAP = 1304,
  EM_GETMARKS = 1308,
  EM_GETCHARFORMAT = 1320,   // lParam: CharFormat*
  EM_SETCHARFORMAT = 1322,   // wParam 241/240, lParam: CharFormat*
  EM_SETUNDOLIMIT = 1326,
  EM_ISPREVIEW = 1328,
  EM_FITPICTURE = 1329,
  EM_UNDO = 1352,
  EM_CANUNDO = 1353,
  EM_REDO = 1108,
  EM_CANREDO = 1109,
  EM_SHOWPICTURE = 1376,
  EM_LOADBMP = 1392,
  EM_LOADPCX = 1393,
  EM_LOADGIF = 1394,
  EM_LOADTIF = 1395,
  EM_LOADTGA = 1396,
  EM_LOADWMF = 1414,
};

// Style bits of EM_GETSTYLE and EM_SETSTYLE.
enum StyleBit : unsigned { kBold = 1, kUnderline = 2, kItalic = 4, kStrikeOut = 8, kSubscript = 16, kSuperscript = 32 };

// Character format of EM_GETCHARFORMAT / EM_SETCHARFORMAT: size word = 4 x points.
struct CharFormat {
  QString face;
  int sizeWord = 40;
  unsigned style = 0;
  unsigned colour = 0;  // 0x00BBGGRR
};

struct FindRequest {
  QString text;
  bool matchCase = false;
  bool wholeWord = false;
  bool backward = false;
};

// Reader of metafile pictures (EM_LOADWMF), installed by the library that writes them; a
// null image refuses the file.  Without one, metafiles are refused.
void SetMetafileReader(std::function<QImage(const QString&)> reader);

class CEditor : public QTextEdit {
 public:
  static constexpr int kControlId = 3238;
  static constexpr const char* kClassName = "HEKRNL_05_32";
  // Tables deeper than this, one in another, are not laid out: the page is shown as text.
  static constexpr int kMaxTableDepth = 6;
  explicit CEditor(QWidget* parent = nullptr);

  long SendMessage(unsigned message, quintptr wParam = 0, qintptr lParam = 0);

  // Failures of file and picture loads are reported here (the view shows the message).
  std::function<void(const QString&)> onError;
  // Notifications 22 (double click) and 29 (insert key) to the view.
  std::function<void(int)> notify;
  bool lineEndsCrLf() const { return crlf_; }
  // Goes to the target of a link within the document ("#name"); false when there is none.
  bool FollowLink(const QString& link);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  long loadText(const QString& path);
  long loadRtf(const QString& path);
  long loadPicture(unsigned message, const QString& path);
  long saveText(const QString& path);
  long saveRtf(const QString& path);
  unsigned styleBits() const;
  void setStyleBits(unsigned bits);
  void setSpacing(int kind);

  QString pressedLink_;  // the link under the button's press
  bool crlf_ = false;
  bool htmlAsText_ = false;  // an HTML page shown as its text (see kMaxTableDepth)
  bool utf8_ = false;  // text loaded as UTF-8 (a report with the engines' own characters): saved so
  bool preview_ = false;
  bool marks_ = false;
  int spacing_ = 0;
};

}  // namespace koredit
