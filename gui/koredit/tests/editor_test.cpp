// The text editor: 8-bit files byte for byte, RTF, styles, Save As names, failures that
// leave the document as it was, Run and Convert availability, the ready file's names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPushButton>
#include <functional>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "koredit/kedit.h"
#include "koredit/rtf.h"
#include "korapp/ready_names.h"
#include "korapp/services.h"

namespace {

using namespace koredit;

// QApplication keeps a reference to the count and uses the argument array for as long as it lives,
// so these have static storage and are not locals of SetUp.
int qargc = 1;
char qname[] = "koredit_tests";
char* qargv[] = {qname, nullptr};
QApplication* theQApp = nullptr;

// Widgets need a QApplication before the first of them is made. One is shared by all tests,
// created before the first and deleted after the last.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { theQApp = new QApplication(qargc, qargv); }
  void TearDown() override { delete theQApp; }
};
// Registered while statics are initialised, hence before the tests run. GoogleTest takes ownership
// of the object, so it is not deleted here.
[[maybe_unused]] ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Message boxes recorded and answered from a queue; file choosers answered with `files`.
struct Answers : korapp::UiServices {
  std::vector<QString> messages;
  std::vector<int> answers;
  std::vector<QString> files;
  std::vector<int> rowsShown;
  int messageBox(const QString& text, korapp::MessageButtons, korapp::MessageIcon) override {
    messages.push_back(text);
    // With nothing queued a box is answered OK, so a test queues answers just where another button
    // matters.
    if (answers.empty()) return korapp::kIdOk;
    int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  QString chooseFile(bool, const QString&, const QStringList&, int* row) override {
    // The filter row is noted as the caller preset it and is not changed. A null pointer is noted
    // as 0.
    rowsShown.push_back(row ? *row : 0);
    // An empty name is what a cancelled chooser returns, so a test cancels by leaving the queue
    // empty.
    if (files.empty()) return {};
    QString f = files.front();
    files.erase(files.begin());
    return f;
  }
  // Stands in for the user of a dialog: it fills in the fields, clicks and returns the result.
  // While it is unset, dialogs end at once with 0.
  std::function<int(QDialog&, int)> modal;
  int runModal(QDialog& d, int idd) override { return modal ? modal(d, idd) : 0; }
};

// Each test gets a new fixture, and with it an empty folder and empty queues.
class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    korapp::setServices(&answers);
  }
  // The registered pointer leads to a member of this fixture, so it has to be withdrawn before the
  // fixture is destroyed.
  void TearDown() override { korapp::setServices(nullptr); }
  QString path(const QString& name) const { return tmp.path() + "/" + name; }
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // A file that cannot be opened gives a marker text, so that it is not taken for an empty one.
  QByteArray read(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  QTemporaryDir tmp;
  Answers answers;
};

TEST_F(Editor, EightBitTextAndRtfLoadAndSaveByteForByte) {
  struct Case {
    const char* name;
    // In the first entry the literal is split after \xfc because the letters d and e are hex
    // digits and would be drawn into the escape.
    QByteArray bytes;
  } cases[] = {
      {"a.ks8", QByteArray("TI \xe9t\xfc" "de\n  DA NI=3\n\xb0\xfd\n")},  // Latin-1 and code-page bytes
      {"b.OUT", QByteArray("line 1\r\nline 2\r\n")},                     // CR LF kept
      {"c.wpl", QByteArray("no final line end")},
      {"d.out", QByteArray("Y = 0.5*X + Error, R\xc2\xb2 = 0.25\n\xe2\x8c\x82\xe2\x8c\x82\n")},  // a UTF-8 report
  };
  for (const Case& c : cases) {
    write(c.name, c.bytes);
    CKEditDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path(c.name))) << c.name;
    // the superscript two of a report in either encoding is one character
    if (c.name[0] == 'd') { EXPECT_TRUE(doc.view()->editor()->toPlainText().contains(QString::fromUtf8("R\u00b2 = 0.25"))); }
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.view()->windowTitle(), path(c.name));
    const QString copy = QString(c.name) + ".copy";
    // The comparison is with the bytes first written, so a changed line end, an added final one or
    // a converted character would show.
    ASSERT_TRUE(doc.OnSaveDocument(path(copy)));
    EXPECT_EQ(read(copy), c.bytes) << c.name;
  }

  // RTF: text and formats survive a write and a read
  QTextDocument d;
  QTextCursor cur(&d);
  QTextCharFormat bold, red;
  bold.setFontWeight(QFont::Bold);
  red.setForeground(QColor(255, 0, 0));
  red.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
  // Braces and the backslash are RTF syntax and come back only if the writer escapes them. This
  // run is 12 characters long, so "bold" takes positions 12 to 16.
  cur.insertText("plain {x} \\ ");
  cur.insertText("bold", bold);
  cur.insertBlock();
  // The explicit empty format stops the bold of the previous block from carrying over into this
  // one.
  cur.insertText(QString::fromLatin1("\xe9t\xe9 r"), QTextCharFormat());
  cur.insertText("2", red);
  QTextDocument back;
  ASSERT_TRUE(readRtf(writeRtf(d), back));
  EXPECT_EQ(back.toPlainText(), d.toPlainText());
  QTextCursor at(&back);
  // A cursor reports the format of the character before it, here the "o" at position 13. At the
  // end of the document that is the superscript "2".
  at.setPosition(14);  // inside "bold"
  EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
  at.movePosition(QTextCursor::End);
  EXPECT_EQ(at.charFormat().verticalAlignment(), QTextCharFormat::AlignSuperScript);
  EXPECT_EQ(at.charFormat().foreground().color(), QColor(255, 0, 0));
  EXPECT_FALSE(readRtf("plain text", back));
  EXPECT_EQ(back.toPlainText(), d.toPlainText());  // unchanged

  // table rows read as lines, cells separated by tabs
  ASSERT_TRUE(readRtf("{\\rtf1{\\fonttbl{\\f0 Courier;}}\\pard Title\\par\\trowd\\cellx100\\cellx200"
                      "\\intbl A\\cell B\\cell\\row\\intbl C\\cell D\\cell\\row}",
                      back));
  // Each \cell adds a tab and \row takes the last one away: "A", tab, "B", tab becomes "A", tab,
  // "B". The block opened by the final \row is removed, so no line feed follows "D".
  EXPECT_EQ(back.toPlainText(), "Title\nA\tB\nC\tD");
}

TEST_F(Editor, FilesThatCannotBeReadOrWrittenLeaveTheDocument) {
  write("m.ks8", "TI first\n");
  CKEditDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(path("m.ks8")));
  // The text now differs from the file on disk and the document counts as modified, so a failed
  // open that reloaded or reset anything would be noticed.
  doc.view()->editor()->insertPlainText("changed ");
  EXPECT_TRUE(doc.IsModified());
  const QString text = doc.view()->editor()->toPlainText();
  EXPECT_FALSE(doc.OnOpenDocument(path("missing.ks8")));
  // An empty name leaves the path of the folder itself, which exists but is no readable file.
  EXPECT_FALSE(doc.OnOpenDocument(path("")));
  // The extension calls for RTF but the bytes lack the {\rtf start, so the refusal comes from the
  // content.
  write("bad.rtf", "not rtf at all");
  EXPECT_FALSE(doc.OnOpenDocument(path("bad.rtf")));
  EXPECT_EQ(doc.view()->editor()->toPlainText(), text);
  EXPECT_TRUE(doc.IsModified());

  EXPECT_FALSE(doc.OnSaveDocument(path("no/such/folder/m.ks8")));
  // The list holds this one message, which also shows that the three failed opens above put up
  // none.
  EXPECT_EQ(answers.messages, std::vector<QString>({"Failed to save document."}));
  EXPECT_TRUE(doc.IsModified());
  // The failed save went to another path; the file first opened still has its old bytes, without
  // "changed ".
  EXPECT_EQ(read("m.ks8"), "TI first\n");

  // pictures Qt cannot read are refused with a message
  answers.messages.clear();
  write("p.pcx", "PCX");
  EXPECT_FALSE(doc.OnOpenDocument(path("p.pcx")));
  EXPECT_EQ(answers.messages, std::vector<QString>({"Unable to load the picture p.pcx."}));
  EXPECT_EQ(doc.view()->editor()->toPlainText(), text);
}

TEST_F(Editor, StylesToggle) {
  CKEditDoc doc;
  CKEditView* v = doc.view();
  CEditor* e = v->editor();
  e->setPlainText("x2");
  QTextCursor c = e->textCursor();
  // Selects the "2" of "x2", so the styles act on one character.
  c.setPosition(1);
  c.setPosition(2, QTextCursor::KeepAnchor);
  e->setTextCursor(c);
  // The steps build on each other: each expected value is the whole style after this toggle on top
  // of those before. Bold is added to superscript in the fourth step, and the sixth removes it
  // while italic and superscript stay.
  struct Step {
    unsigned short bit;
    long want;
  } steps[] = {
      {kSuperscript, kSuperscript},
      {kSubscript, kSubscript},               // subscript on clears superscript
      {kSuperscript, kSuperscript},           // and the other way round
      {kBold, kBold | kSuperscript},
      {kItalic, kBold | kItalic | kSuperscript},
      {kBold, kItalic | kSuperscript},        // a bit that is on goes off
      {kUnderline | 0, kItalic | kSuperscript | kUnderline},
      {kStrikeOut, kItalic | kSuperscript | kUnderline | kStrikeOut},
      {0, 0},                                 // plain
  };
  for (const Step& s : steps) {
    v->ToggleStyle(s.bit);
    EXPECT_EQ(e->SendMessage(EM_GETSTYLE), s.want) << s.bit;
  }
  // the commands and their check marks
  ASSERT_TRUE(v->OnCmdMsg(ID_STYLE_SUPER));
  // One object serves all the queries below, so a check mark must be actively cleared: after the
  // subscript command the superscript query has to write false over the earlier true.
  korapp::CCmdUI ui;
  ASSERT_TRUE(v->OnUpdateCmd(ID_STYLE_SUPER, ui));
  EXPECT_TRUE(ui.checked);
  v->OnCmdMsg(ID_STYLE_SUB);
  v->OnUpdateCmd(ID_STYLE_SUPER, ui);
  EXPECT_FALSE(ui.checked);
  v->OnUpdateCmd(ID_STYLE_SUB, ui);
  EXPECT_TRUE(ui.checked);

  v->OnCmdMsg(ID_ALIGN_RIGHT);
  EXPECT_EQ(e->SendMessage(EM_GETALIGN), 1);
  v->OnUpdateCmd(ID_ALIGN_RIGHT, ui);
  EXPECT_TRUE(ui.checked);
  v->OnUpdateCmd(ID_ALIGN_CENTRE, ui);
  EXPECT_FALSE(ui.checked);
  v->OnCmdMsg(ID_SPACING_DOUBLE);
  EXPECT_EQ(e->SendMessage(EM_GETSPACING), 2);
  // print preview disables the formatting commands
  v->OnCmdMsg(ID_PRINT_PREVIEW);
  // The preview command is a toggle: while preview is on, bold is greyed but the command itself
  // remains and its text offers the way back.
  v->OnUpdateCmd(ID_STYLE_BOLD, ui);
  EXPECT_FALSE(ui.enabled);
  v->OnUpdateCmd(ID_PRINT_PREVIEW, ui);
  EXPECT_EQ(ui.text, "Close Pre&view");
}

TEST_F(Editor, SaveAsNamesAndFilters) {
  // The filter row first shown follows the current extension, and so does the extension added to a
  // bare name: from m.GV2, row 2 is shown and "n" is saved as n.GV2. An unlisted extension such as
  // .txt starts at row 1 and adds nothing, and a name typed with an extension is kept as typed.
  struct Case {
    const char* current;
    const char* typed;
    int rowShown;
    const char* saved;
  } cases[] = {
      {"m.ks8", "n", 1, "n.KS8"},    {"m.GV2", "n", 2, "n.GV2"},  {"m.wpl", "n", 3, "n.WPL"},
      {"m.OUT", "n", 4, "n.OUT"},    {"m.txt", "n", 1, "n"},      {"m.ks8", "n.gv2", 1, "n.gv2"},
  };
  for (const Case& c : cases) {
    write(c.current, "text\n");
    CKEditDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path(c.current)));
    doc.SetPathName(path(c.current));
    answers.files = {path(c.typed)};
    // Cleared for each case, so the comparison below also proves that the chooser came up exactly
    // once.
    answers.rowsShown.clear();
    ASSERT_TRUE(doc.OnSaveAs()) << c.current;
    EXPECT_EQ(answers.rowsShown, std::vector<int>({c.rowShown})) << c.current;
    EXPECT_EQ(doc.GetPathName(), path(c.saved));
    EXPECT_EQ(read(c.saved), "text\n");
    // The next case then starts without a file left by this one.
    QFile::remove(path(c.saved));
  }
  CKEditDoc doc;
  // The chooser now returns an empty name; the save must report failure and leave the document
  // unnamed.
  answers.files.clear();  // cancelled
  EXPECT_FALSE(doc.OnSaveAs());
  EXPECT_TRUE(doc.GetPathName().isEmpty());
}

TEST_F(Editor, RunAndConvertFollowTheFileKind) {
  // The commands depend on the name alone, so none of these files has to exist. Letter case makes
  // no difference, and a document without a name can be run but not converted.
  struct Case {
    const char* name;
    bool run, convert;
  } cases[] = {{"m.ks8", true, false}, {"m.OUT", false, true}, {"m.out", false, true}, {"m.RTF", false, false},
               {"m.tex", false, false}, {"m.HTM", false, false}, {"m.FIT", false, false}, {"", true, false}};
  for (const Case& c : cases) {
    CKEditDoc doc;
    if (*c.name) doc.SetPathName(path(c.name));
    for (int id : {ID_RUN_KORVEL, ID_RUN_GALVIR}) EXPECT_EQ(doc.view()->OnUpdateRun(id), c.run) << c.name;
    for (int id : {ID_CONVERT_RTF, ID_CONVERT_TEX, ID_CONVERT_HTM})
      EXPECT_EQ(doc.view()->OnUpdateRun(id), c.convert) << c.name;
  }
  // the DesignFit wizard's file runs as DesignFit only
  {
    CKEditDoc syn;
    syn.SetPathName(path("d.SYN"));
    EXPECT_FALSE(syn.view()->OnUpdateRun(ID_RUN_KORVEL));
    EXPECT_FALSE(syn.view()->OnUpdateRun(ID_RUN_GALVIR));
    EXPECT_TRUE(syn.view()->OnUpdateRun(ID_RUN_DESIGNFIT));
    // The same document under a new name: availability is worked out from the present name and not
    // fixed when the document is made.
    syn.SetPathName(path("d.OUT"));
    EXPECT_FALSE(syn.view()->OnUpdateRun(ID_RUN_DESIGNFIT));
  }
  // Convert of a document that is not an output file does nothing
  CKEditDoc doc;
  doc.SetPathName(path("m.ks8"));
  EXPECT_EQ(doc.view()->OnConvert(ID_CONVERT_RTF), 0);
  // a refused save ends the command
  doc.SetPathName(path("m.OUT"));
  // Converting works from the file on disk, so unsaved changes raise the question first; Cancel
  // must then end the command with 0 and no m.RTF.
  doc.SetModifiedFlag();
  answers.answers = {korapp::kIdCancel};
  EXPECT_EQ(doc.view()->OnConvert(ID_CONVERT_RTF), 0);
  // A single message also shows that the refused conversion of m.ks8 above was silent.
  EXPECT_EQ(answers.messages, std::vector<QString>({"Save changes to m.OUT?"}));
  EXPECT_FALSE(QFile::exists(path("m.RTF")));
}

TEST_F(Editor, GroupNamesAndModelLinesOfTheReadyFile) {
  std::vector<std::string> groups, lines;
  // The caller passes the path of the output file; the names come from KORREADY.FIL in the same
  // folder, which is not there yet.
  EXPECT_FALSE(korapp::readReadyNames(path("m.OUT").toStdString(), groups, lines));  // missing
  // After the first line comes a count and that many group names, then a count and that many model
  // lines. Blanks around a name and the CR LF ends are to be trimmed, so "  Boys  " gives "Boys".
  write("KORREADY.FIL", "1 0 24 81.1 0.0 0.09 0\r\n  2\r\n  Boys  \r\nGirls\r\n1\r\n  LX(1,1) = 1  \r\n");
  EXPECT_TRUE(korapp::readReadyNames(path("m.OUT").toStdString(), groups, lines));
  EXPECT_EQ(groups, std::vector<std::string>({"Boys", "Girls"}));
  EXPECT_EQ(lines, std::vector<std::string>({"LX(1,1) = 1"}));
  // A count of 0 and no second list. The vectors still hold the names of the read before, so
  // finding them empty shows that old contents are dropped.
  write("KORREADY.FIL", " 0 0 24\n   0\n");  // what korvel87 leaves without path diagram
  korapp::readReadyNames(path("m.OUT").toStdString(), groups, lines);
  EXPECT_TRUE(groups.empty());
  EXPECT_TRUE(lines.empty());
  // A letter where the count belongs makes the read fail.
  write("KORREADY.FIL", "1 0\nx\n");
  EXPECT_FALSE(korapp::readReadyNames(path("m.OUT").toStdString(), groups, lines));
}

}  // namespace

namespace {

TEST_F(Editor, FindAndReplace) {
  CKEditDoc doc;
  CKEditView* v = doc.view();
  v->editor()->setPlainText("Alpha beta ALPHA alphabet alpha");
  // The dialog's fields are found by object names that are control numbers. The replacement field
  // is filled in just where the dialog has one, so the same helper serves Find and Replace.
  auto fill = [](QDialog& d, const char* what, const char* with, bool whole, bool matchCase) {
    d.findChild<QLineEdit*>("1152")->setText(what);
    if (auto* w = d.findChild<QLineEdit*>("1153")) w->setText(with);
    d.findChild<QCheckBox*>("1040")->setChecked(whole);
    d.findChild<QCheckBox*>("1041")->setChecked(matchCase);
  };
  std::vector<int> shown;
  answers.modal = [&](QDialog& d, int idd) {
    shown.push_back(idd);
    fill(d, "alpha", "omega", true, false);
    // The click closes the dialog, which is why its result can be returned right after it. Replace
    // uses the button that replaces all.
    d.findChild<QPushButton*>(idd == IDD_REPLACE ? "1025" : "1")->click();
    return d.result();
  };
  v->OnCmdMsg(ID_EDIT_FIND);
  EXPECT_EQ(v->editor()->textCursor().selectedText(), "Alpha");
  v->OnCmdMsg(ID_EDIT_FIND_NEXT);
  // "ALPHA" starts at 11, after "Alpha " and "beta ". The search goes on from the selection left
  // by the first find, with the text and options given there.
  EXPECT_EQ(v->editor()->textCursor().selectionStart(), 11);  // whole words, any case
  v->OnCmdMsg(ID_EDIT_REPLACE);  // replace all
  // The first word changes although the selection stood on the second, so replacing all covers the
  // whole text. "alphabet" stays because whole words are asked for.
  EXPECT_EQ(v->editor()->toPlainText(), "omega beta omega alphabet omega");
  // Two dialogs for three commands: Find Next reuses the last search without asking.
  EXPECT_EQ(shown, std::vector<int>({IDD_FIND, IDD_REPLACE}));
  v->editor()->moveCursor(QTextCursor::End);
  v->OnCmdMsg(ID_EDIT_FIND_NEXT);  // nothing more: a message
  EXPECT_EQ(answers.messages, std::vector<QString>({"Cannot find the string 'alpha'."}));
}

}  // namespace

namespace {

// A report converted to HTML: a click on a table-of-contents link brings its section into the
// window; RTF and text reports are shown in a fixed-pitch face.
TEST_F(Editor, ReportLinksLeadToTheirSectionsAndReportsKeepTheirColumns) {
  QByteArray html = "<html><body><a name=\"TOC-s2\"></a><a href=\"#s2\">Second section</a><br>";
  // Enough lines to push the section far below a window 300 pixels high, so that it cannot be in
  // view before the click.
  for (int i = 0; i < 300; ++i) html += "line " + QByteArray::number(i) + "<br>\n";
  html += "<a name=\"s2\"></a><p><big><strong><a href=\"#TOC-s2\">SECOND</a> SECTION</strong></big></p>";  // as written
  for (int i = 0; i < 50; ++i) html += "tail " + QByteArray::number(i) + "<br>\n";
  html += "</body></html>";
  write("r.HTM", html);
  CKEditDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(path("r.HTM")));
  CEditor* e = doc.view()->editor();
  doc.view()->resize(500, 300);
  doc.view()->show();
  // Lets the shown window be laid out; the scroll range and the positions used below are not
  // reliable earlier.
  QApplication::processEvents();
  ASSERT_GT(e->verticalScrollBar()->maximum(), 0);
  ASSERT_EQ(e->verticalScrollBar()->value(), 0);
  // the link's place on the screen
  QTextCursor at = e->document()->find("Second section");
  ASSERT_FALSE(at.isNull());
  // Two characters into the link, so the point falls inside its text and not on the edge, where a
  // hit test could miss.
  at.setPosition(at.selectionStart() + 2);
  const QPoint p = e->cursorRect(at).center();
  ASSERT_EQ(e->anchorAt(p), "#s2");
  // Press and release at one point make a click. They go to the viewport, which receives the mouse
  // input of a scroll area, in its own coordinates.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), e->viewport()->mapToGlobal(QPointF(p)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), e->viewport()->mapToGlobal(QPointF(p)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(e->viewport(), &press);
  QApplication::sendEvent(e->viewport(), &release);
  QApplication::processEvents();
  EXPECT_GT(e->verticalScrollBar()->value(), 0);
  // Case matters here: without it the search would stop at the contents entry "Second section"
  // near the top.
  const QTextCursor target = e->document()->find("SECOND", 0, QTextDocument::FindCaseSensitively);
  ASSERT_FALSE(target.isNull());
  const QRect shown = e->cursorRect(target);
  EXPECT_TRUE(e->viewport()->rect().contains(shown.center())) << shown.y();
  // A link to an anchor that is not in the page is reported as not followed.
  EXPECT_FALSE(e->FollowLink("#nowhere"));

  write("r.RTF", "{\\rtf1\\ansi{\\fonttbl{\\f3\\fmodern Courier New;}}\\f3 A    B\\par 1    2\\par}");
  CKEditDoc rtf;
  ASSERT_TRUE(rtf.OnOpenDocument(path("r.RTF")));
  // Both kinds of report must end up with the same kind of default font, whatever font the file
  // itself names.
  for (CKEditDoc* d : {&rtf, &doc}) {
    const QFont f = d->view()->editor()->document()->defaultFont();
    EXPECT_TRUE(f.fixedPitch());
    EXPECT_EQ(f.styleHint(), QFont::TypeWriter);
  }
}

// A page of tables nested deeper than the text layout can take (each level doubles its work) is
// shown as its text, with a message, and saved as it was; a page of tables side by side and two
// deep is laid out.
TEST_F(Editor, PagesOfDeeplyNestedTablesShowAsText) {
  QByteArray deep = "<html><body>";
  // No table is closed, so each one opens inside the cell of the one before, which gives a depth
  // of 30.
  for (int i = 0; i < 30; ++i) deep += "<table><tr><td>level " + QByteArray::number(i) + "\n";
  deep += "\xe9nd</body></html>\n";  // never closed, as a broken converter left them
  write("deep.HTM", deep);
  CKEditDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(path("deep.HTM")));
  EXPECT_EQ(answers.messages,
            std::vector<QString>({"deep.HTM has tables 30 deep, one in another; the viewer lays out pages up to 6 deep. "
                                  "It is shown as text."}));
  // The markup itself is shown, and the lone byte 0xE9 appears as its Latin-1 character; the save
  // below must turn it back into the same byte.
  EXPECT_EQ(doc.view()->editor()->toPlainText(), QString::fromLatin1(deep));
  ASSERT_TRUE(doc.OnSaveDocument(path("copy.HTM")));
  EXPECT_EQ(read("copy.HTM"), deep);

  answers.messages.clear();
  QByteArray page = "<html><body>";
  // A hundred tables in all but never more than two deep: the limit concerns depth, not number.
  for (int t = 0; t < 50; ++t) page += "<table><tr><td>outer<table><tr><td>inner</td></tr></table></td></tr></table>";
  page += "</body></html>";
  write("page.HTM", page);
  CKEditDoc shown;
  ASSERT_TRUE(shown.OnOpenDocument(path("page.HTM")));
  EXPECT_TRUE(answers.messages.empty());
  EXPECT_TRUE(shown.view()->editor()->toPlainText().contains("inner"));
  // The tags are gone from the text, so the page was laid out and not shown as its source.
  EXPECT_FALSE(shown.view()->editor()->toPlainText().contains("<table>"));
}

}  // namespace
