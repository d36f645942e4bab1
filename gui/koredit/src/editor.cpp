/*
 * Turns numbered editor messages into operations on a QTextEdit: SendMessage casts its two
 * parameters as the message requires and passes the work to the private load, save and format
 * methods. Loading text picks HTML, UTF-8 or Latin-1 and records the choice in utf8_, crlf_ and
 * htmlAsText_; saving reads those flags, so text goes out in the form it was loaded in. Pictures
 * and formatting act at the caret or on the selection. Mouse and key handlers follow links inside
 * the document and pass some events to the view through notify. Most failures are answered with 0.
 */
#include "koredit/editor.h"

#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPagedPaintDevice>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>

#include "koredit/rtf.h"

namespace koredit {

namespace {

// A failed open leaves `bytes` as it was, but a read error may leave part of the file in it, so
// callers must use the buffer only when this returns true.
bool readAll(const QString& path, QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  bytes = f.readAll();
  return f.error() == QFileDevice::NoError;
}

// Written beside the target and renamed over it only when complete.
bool writeAll(const QString& path, const QByteArray& bytes) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (f.write(bytes) != bytes.size()) {
    f.cancelWriting();
    return false;
  }
  // The write can still fail here, when the finished file is put in place, so this result decides
  // whether the save succeeded.
  return f.commit();
}

bool isHtml(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  return ext == "htm" || ext == "html";
}

// How deep tables stand in one another; the text layout takes time that doubles with each level.
int TableDepth(QTextFrame* frame) {
  int deepest = 0;
  for (QTextFrame* child : frame->childFrames()) deepest = std::max(deepest, TableDepth(child));
  // Only table frames add a level; the root frame and other frames pass on the depth below them. A
  // table in a cell of another gives 0 + 1 for the inner one, 1 + 1 for the outer one, and 2 at
  // the root.
  return deepest + (qobject_cast<QTextTable*>(frame) != nullptr ? 1 : 0);
}

}  // namespace

namespace {

// Reports line up in columns: a fixed-pitch face, whatever fontconfig puts in its place.
QFont ReportFont() {
  QFont f("Courier New");
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  return f;
}

}  // namespace

CEditor::CEditor(QWidget* parent) : QTextEdit(parent) {
  setObjectName(QString::number(kControlId));
  setAcceptRichText(true);
  setLineWrapMode(NoWrap);
  document()->setDefaultFont(ReportFont());
  viewport()->setMouseTracking(true);  // the pointer shows where a link is
}

void CEditor::mousePressEvent(QMouseEvent* e) {
  // Remembered so that the release can tell a click on one link from a press on one link that ends
  // on another.
  pressedLink_ = e->button() == Qt::LeftButton ? anchorAt(e->position().toPoint()) : QString();
  QTextEdit::mousePressEvent(e);
}

void CEditor::mouseReleaseEvent(QMouseEvent* e) {
  QTextEdit::mouseReleaseEvent(e);
  // a link within the document (a report's table of contents) leads to its target
  const QString link = e->button() == Qt::LeftButton ? anchorAt(e->position().toPoint()) : QString();
  // Four things must hold: there is a link under the release, it is the one that was pressed, it
  // points within the document, and the drag selected no text. Links to other places are ignored
  // here.
  if (!link.isEmpty() && link == pressedLink_ && link.startsWith('#') && !textCursor().hasSelection())
    FollowLink(link);
  pressedLink_.clear();
}

void CEditor::mouseMoveEvent(QMouseEvent* e) {
  QTextEdit::mouseMoveEvent(e);
  const bool onLink = !anchorAt(e->position().toPoint()).isEmpty();
  viewport()->setCursor(onLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

bool CEditor::FollowLink(const QString& link) {
  if (!link.startsWith('#') || link.size() < 2) return false;
  const QString name = link.mid(1);
  // the target's place in the text: scrolled to the top of the window
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      // The first fragment that carries the name wins, and its start becomes the caret position.
      if (!it.fragment().charFormat().anchorNames().contains(name)) continue;
      QTextCursor c(document());
      c.setPosition(it.fragment().position());
      // The caret moves first because this may scroll the view. The scroll value and cursorRect,
      // which is relative to the viewport, are then both read from the new state: a value of 300
      // with the target 120 pixels down gives 420. The scroll bar limits the result, so a target
      // near the end may stay below the top.
      setTextCursor(c);
      // the target's line at the top of the window
      verticalScrollBar()->setValue(verticalScrollBar()->value() + cursorRect(c).top());
      return true;
    }
  return false;
}

void CEditor::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Backspace && (e->modifiers() & Qt::ShiftModifier)) {
    // Shift+Backspace acts as Backspace
    QKeyEvent plain(e->type(), e->key(), e->modifiers() & ~Qt::ShiftModifier, e->text());
    QTextEdit::keyPressEvent(&plain);
    return;
  }
  // With a listener, Insert is only reported and the overwrite mode is not changed here; without
  // one the key takes the normal path.
  if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::NoModifier && notify) {
    notify(29);
    return;
  }
  QTextEdit::keyPressEvent(e);
}

void CEditor::mouseDoubleClickEvent(QMouseEvent* e) {
  QTextEdit::mouseDoubleClickEvent(e);
  // Sent after the base class has handled the click, so the view finds the word already selected.
  if (notify) notify(22);
}

long CEditor::loadText(const QString& path) {
  QByteArray bytes;
  if (!readAll(path, bytes)) return 0;
  htmlAsText_ = false;
  if (isHtml(path)) {
    utf8_ = false;
    // an empty named anchor before a paragraph would be dropped with its name: it goes in
    // front of the text that follows, so that the links to it find it
    static const QRegularExpression emptyAnchor(R"((<a\s+name="[^"]*"\s*>\s*</a>)((?:\s*<(?!/|a[\s>])[^>]*>)*))",
                                                QRegularExpression::CaseInsensitiveOption);
    // Group 1 is the empty anchor and group 2 the opening tags after it, so `<a
    // name="s1"></a><p>Intro` becomes `<p><a name="s1"></a>Intro`. The match stops at a closing
    // tag or another anchor.
    const QString html = QString::fromLatin1(bytes).replace(emptyAnchor, QStringLiteral("\\2\\1"));
    // a page whose tables stand deeper in one another than the layout can take in reasonable
    // time is shown as its text
    QTextDocument parsed;
    // Parsed into a document that is never displayed, so the depth is known before the widget has
    // to lay the page out.
    parsed.setHtml(html);
    const int depth = TableDepth(parsed.rootFrame());
    htmlAsText_ = depth > kMaxTableDepth;
    if (htmlAsText_) {
      // The source goes in without the moved anchors, and htmlAsText_ makes saveText write this
      // text instead of HTML generated by toHtml.
      setPlainText(QString::fromLatin1(bytes));
      if (onError)
        onError(QString("%1 has tables %2 deep, one in another; the viewer lays out pages up to %3 deep. "
                        "It is shown as text.")
                    .arg(QFileInfo(path).fileName())
                    .arg(depth)
                    .arg(kMaxTableDepth));
    } else {
      setHtml(html);
    }
    crlf_ = false;
  } else {
    crlf_ = bytes.contains("\r\n");
    // The editor works with bare "\n"; crlf_ remembers to put the pairs back when saving.
    if (crlf_) bytes.replace("\r\n", "\n");
    // reports write their own characters ("R²") in UTF-8; other text, and older reports, are 8-bit
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    // Characters beyond ASCII take more UTF-8 bytes than UTF-16 units, so a difference in size
    // reveals them. "R²" in UTF-8 is 3 bytes and decodes to 2 characters, which sets the flag; in
    // Latin-1 its lone byte B2 is invalid UTF-8, so the text is read as Latin-1. Plain ASCII has
    // equal sizes and reads the same either way.
    utf8_ = !utf8.hasError() && text.size() != bytes.size();  // valid, with characters beyond ASCII
    setPlainText(utf8_ ? text : QString::fromLatin1(bytes));
  }
  return 1;
}

long CEditor::loadRtf(const QString& path) {
  QByteArray bytes;
  if (!readAll(path, bytes)) return 0;
  QTextDocument parsed;
  // Reading into a separate document keeps the shown one intact when the file is refused.
  if (!readRtf(bytes, parsed)) return 0;
  // `parsed` ends with this method, so the editor gets a clone that it owns as parent. This is a
  // new QTextDocument object: signal connections made to the previous one do not carry over.
  QTextDocument* shown = parsed.clone(this);
  shown->setDefaultFont(ReportFont());  // the report's columns, not a proportional face
  setDocument(shown);
  crlf_ = false;
  return 1;
}

namespace {
std::function<QImage(const QString&)>& MetafileReader() {
  // One reader serves all editors. Being a local static, it is constructed on first use, so it can
  // be installed even during static initialisation.
  static std::function<QImage(const QString&)> reader;
  return reader;
}
}  // namespace

void SetMetafileReader(std::function<QImage(const QString&)> reader) { MetafileReader() = std::move(reader); }

long CEditor::loadPicture(unsigned message, const QString& path) {
  QImage image;
  // With no reader installed the image stays null and is refused below.
  if (message == EM_LOADWMF && MetafileReader()) image = MetafileReader()(path);
  // kinds Qt cannot read are refused
  const bool read = message == EM_LOADWMF ? !image.isNull() : image.load(path);
  // PCX and TGA are refused by message number, whatever the load returned.
  if (message == EM_LOADPCX || message == EM_LOADTGA || !read) {
    if (onError) onError("Unable to load the picture " + QFileInfo(path).fileName() + ".");
    return 0;
  }
  QTextCursor c = textCursor();
  // The image is registered under the same URL that the format uses as its name. That is how the
  // layout finds it, and for a metafile it is the only source of the picture the reader produced.
  document()->addResource(QTextDocument::ImageResource, QUrl::fromLocalFile(path), image);
  QTextImageFormat f;
  f.setName(QUrl::fromLocalFile(path).toString());
  c.insertImage(f);
  return 1;
}

long CEditor::saveText(const QString& path) {
  // The extension of the target path decides on HTML, except for a page that is being shown as its
  // text.
  QByteArray bytes = isHtml(path) && !htmlAsText_ ? toHtml().toUtf8()
                     : utf8_                     ? toPlainText().toUtf8()
                                                 : toPlainText().toLatin1();
  if (crlf_) bytes.replace("\n", "\r\n");
  return writeAll(path, bytes) ? 1 : 0;
}

long CEditor::saveRtf(const QString& path) { return writeAll(path, writeRtf(*document())) ? 1 : 0; }

unsigned CEditor::styleBits() const {
  const QTextCharFormat f = currentCharFormat();
  unsigned bits = 0;
  if (f.fontWeight() >= QFont::Bold) bits |= kBold;
  if (f.fontUnderline()) bits |= kUnderline;
  if (f.fontItalic()) bits |= kItalic;
  if (f.fontStrikeOut()) bits |= kStrikeOut;
  if (f.verticalAlignment() == QTextCharFormat::AlignSubScript) bits |= kSubscript;
  if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript) bits |= kSuperscript;
  return bits;
}

// Every property is set explicitly, so a clear bit switches its style off: 5 gives bold and italic
// and removes underline and strike-out. Face, size and colour are not in the merged format and
// stay. If both script bits are set, subscript wins.
void CEditor::setStyleBits(unsigned bits) {
  QTextCharFormat f;
  f.setFontWeight(bits & kBold ? QFont::Bold : QFont::Normal);
  f.setFontUnderline(bits & kUnderline);
  f.setFontItalic(bits & kItalic);
  f.setFontStrikeOut(bits & kStrikeOut);
  f.setVerticalAlignment(bits & kSubscript     ? QTextCharFormat::AlignSubScript
                         : bits & kSuperscript ? QTextCharFormat::AlignSuperScript
                                               : QTextCharFormat::AlignNormal);
  mergeCurrentCharFormat(f);
}

void CEditor::setSpacing(int kind) {
  spacing_ = kind;
  QTextBlockFormat f;
  // The height is a percentage of the normal line; EM_GETSPACING turns it back into the kind.
  f.setLineHeight(kind == 1 ? 150 : kind == 2 ? 200 : 100, QTextBlockFormat::ProportionalHeight);
  QTextCursor c = textCursor();
  c.mergeBlockFormat(f);
}

long CEditor::SendMessage(unsigned message, quintptr wParam, qintptr lParam) {
  // Computed for every message but meaningful only for those that take a path. For the others
  // lParam is a different pointer or a number, so this must not be dereferenced outside the path
  // cases.
  auto* path = reinterpret_cast<const QString*>(lParam);
  switch (message) {
    case EM_LOADTEXT: return path ? loadText(*path) : 0;
    case EM_LOADRTF: return path ? loadRtf(*path) : 0;
    case EM_LOADBMP:
    case EM_LOADPCX:
    case EM_LOADGIF:
    case EM_LOADTIF:
    case EM_LOADTGA:
    case EM_LOADWMF: return path ? loadPicture(message, *path) : 0;
    case EM_SAVETEXT: return path ? saveText(*path) : 0;
    case EM_SAVERTF: return path ? saveRtf(*path) : 0;
    case EM_INSERTFILE: {
      QByteArray bytes;
      if (!path || !readAll(*path, bytes)) return 0;
      // Inserted lines then get the line ends of the document when it is saved, as crlf_ is not
      // changed here.
      bytes.replace("\r\n", "\n");
      insertPlainText(QString::fromLatin1(bytes));
      return 1;
    }
    case EM_RESETMODIFIED: document()->setModified(false); return 1;
    case EM_ISMODIFIED: return document()->isModified() ? 1 : 0;
    case EM_SETWRAP: setLineWrapMode(wParam ? WidgetWidth : NoWrap); return 1;
    case EM_GETWRAP: return lineWrapMode() == NoWrap ? 0 : 1;
    case EM_SHOWMARKS: {
      marks_ = wParam != 0;
      QTextOption o = document()->defaultTextOption();
      // Only the two mark flags change, so other text options of the document survive switching
      // the marks on and off.
      o.setFlags(marks_ ? o.flags() | QTextOption::ShowLineAndParagraphSeparators | QTextOption::ShowTabsAndSpaces
                        : o.flags() & ~(QTextOption::ShowLineAndParagraphSeparators | QTextOption::ShowTabsAndSpaces));
      document()->setDefaultTextOption(o);
      return 1;
    }
    case EM_GETMARKS: return marks_ ? 1 : 0;
    case EM_GETSTYLE: return static_cast<long>(styleBits());
    case EM_SETSTYLE: setStyleBits(static_cast<unsigned>(wParam)); return 1;
    case EM_SETALIGN: {
      // The index is the message's own numbering, with right before centre, and must agree with
      // EM_GETALIGN. The range check below guards the array.
      static const Qt::Alignment kinds[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter, Qt::AlignJustify};
      if (wParam > 3) return 0;
      setAlignment(kinds[wParam]);
      return 1;
    }
    case EM_GETALIGN: {
      Qt::Alignment a = alignment();
      return a & Qt::AlignRight ? 1 : a & Qt::AlignHCenter ? 2 : a & Qt::AlignJustify ? 3 : 0;
    }
    case EM_SETSPACING:
      if (wParam > 2) return 0;
      setSpacing(static_cast<int>(wParam));
      return 1;
    case EM_GETSPACING: {
      // Taken from the caret's block, so the answer follows the caret between paragraphs. Other
      // height types do not hold percentages and count as single.
      const QTextBlockFormat f = textCursor().blockFormat();
      if (f.lineHeightType() != QTextBlockFormat::ProportionalHeight) return 0;
      return f.lineHeight() >= 200 ? 2 : f.lineHeight() >= 150 ? 1 : 0;
    }
    case EM_UNDO: undo(); return 1;
    case EM_CANUNDO: return document()->isUndoAvailable() ? 1 : 0;
    case EM_REDO: redo(); return 1;
    case EM_CANREDO: return document()->isRedoAvailable() ? 1 : 0;
    case EM_SELECTALL: selectAll(); return 1;
    case EM_HASSELECTION: return textCursor().hasSelection() ? 1 : 0;
    case EM_GETCARET:
      if (auto* pos = reinterpret_cast<int*>(lParam)) *pos = textCursor().position();
      return textCursor().position();
    case EM_SETCARET: {
      QTextCursor c = textCursor();
      // characterCount includes the final paragraph separator, so "abc" counts 4 and its last
      // valid position is 3. Setting a position beyond the end is thus avoided.
      c.setPosition(std::min<int>(static_cast<int>(wParam), document()->characterCount() - 1));
      setTextCursor(c);
      return 1;
    }
    case EM_DOUBLECLICK: {
      QTextCursor c = textCursor();
      c.select(QTextCursor::WordUnderCursor);
      setTextCursor(c);
      return 1;
    }
    case EM_GETINSERTMODE: return overwriteMode() ? 0 : 1;
    case EM_SETINSERTMODE: setOverwriteMode(wParam == 0); return 1;
    case EM_FIND: {
      auto* r = reinterpret_cast<const FindRequest*>(lParam);
      if (!r || r->text.isEmpty()) return 0;
      QTextDocument::FindFlags flags;
      if (r->matchCase) flags |= QTextDocument::FindCaseSensitively;
      if (r->wholeWord) flags |= QTextDocument::FindWholeWords;
      if (r->backward) flags |= QTextDocument::FindBackward;
      // The search starts at the caret and selects the match, so repeating the message moves on to
      // the next one. It does not wrap round at the end.
      return find(r->text, flags) ? 1 : 0;
    }
    case EM_GETCHARFORMAT: {
      auto* cf = reinterpret_cast<CharFormat*>(lParam);
      if (!cf) return 0;
      const QTextCharFormat f = currentCharFormat();
      QFont font = f.font();
      cf->face = font.family();
      // Qt reports no positive point size for a font sized in pixels; 10 points stands in then.
      double points = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
      // Adding a half rounds to the nearest quarter point: 9.2 points is 36.8 and gives 37.
      cf->sizeWord = static_cast<int>(points * 4 + 0.5);
      cf->style = styleBits();
      QColor c = f.foreground().color();
      // Red is the low byte, so pure red is 0x0000FF and pure blue 0xFF0000; EM_SETCHARFORMAT
      // unpacks in the same order.
      cf->colour = static_cast<unsigned>(c.red() | (c.green() << 8) | (c.blue() << 16));
      return 1;
    }
    case EM_SETCHARFORMAT: {
      auto* cf = reinterpret_cast<const CharFormat*>(lParam);
      if (!cf) return 0;
      QTextCharFormat f;
      // An empty face or a size of 0 leaves the present one alone. Colour and style have no such
      // neutral value and are applied each time, so a caller should fill the struct with
      // EM_GETCHARFORMAT before changing one part.
      if (!cf->face.isEmpty()) f.setFontFamilies({cf->face});
      if (cf->sizeWord > 0) f.setFontPointSize(cf->sizeWord / 4.0);
      f.setForeground(QColor(cf->colour & 0xFF, (cf->colour >> 8) & 0xFF, (cf->colour >> 16) & 0xFF));
      mergeCurrentCharFormat(f);
      setStyleBits(cf->style);
      return 1;
    }
    case EM_PREVIEW:
      // The message toggles, and the result is the new state: 0 means the preview is now off, not
      // that the call failed. The text is read-only while it is on.
      preview_ = !preview_;
      setReadOnly(preview_);
      return preview_ ? 1 : 0;
    case EM_ISPREVIEW: return preview_ ? 1 : 0;
    case EM_PRINT: {
      auto* device = reinterpret_cast<QPagedPaintDevice*>(lParam);
      if (!device) return 0;
      document()->print(device);
      return 1;
    }
    case EM_SETUNDOLIMIT:
      // Qt discards the undo history when undo is switched off.
      document()->setUndoRedoEnabled(wParam != 0);
      return 1;
    case EM_REFRESH:
    case EM_SETCOLOURS:
    case EM_FITPICTURE:
    case EM_SHOWPICTURE:
    case EM_CLOSE: viewport()->update(); return 1;
    default: return 0;
  }
}

}  // namespace koredit
