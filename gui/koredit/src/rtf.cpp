/*
 * Converts RTF bytes to a QTextDocument and back. Reading is one pass with a stack of formatting
 * states: an opening brace copies the top state, a closing one drops it, and control words change
 * it. Characters gather in a pending string that is inserted as one run before the format, group
 * or block changes, so a run gets the state it was read under. Writing walks blocks and fragments,
 * gives each fragment a group of its own and collects colours on the way, which is why the header
 * with its colour table is put in front last.
 */
#include "koredit/rtf.h"

#include <QColor>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <cctype>
#include <vector>

namespace koredit {

namespace {

// What a group inherits and gives back at its closing brace: bold text or a hidden destination
// ends with its group and needs no word to end it.
struct State {
  bool bold = false, italic = false, underline = false, strike = false;
  int vertical = 0;  // 1 sub, 2 super
  int colour = 0;
  int skip = 0;      // a destination whose text is not shown
  bool colourTable = false;
};

QTextCharFormat formatOf(const State& s, const std::vector<QColor>& colours) {
  QTextCharFormat f;
  f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
  f.setFontItalic(s.italic);
  f.setFontUnderline(s.underline);
  f.setFontStrikeOut(s.strike);
  f.setVerticalAlignment(s.vertical == 1   ? QTextCharFormat::AlignSubScript
                         : s.vertical == 2 ? QTextCharFormat::AlignSuperScript
                                           : QTextCharFormat::AlignNormal);
  // Index 0 stands for the default colour and sets no foreground; an index beyond the table read
  // so far is ignored as well.
  if (s.colour > 0 && s.colour < static_cast<int>(colours.size())) f.setForeground(colours[static_cast<std::size_t>(s.colour)]);
  return f;
}

}  // namespace

bool readRtf(const QByteArray& rtf, QTextDocument& doc) {
  // Tested before the clear, so refused input leaves doc as it was.
  if (!rtf.startsWith("{\\rtf")) return false;
  doc.clear();
  QTextCursor cursor(&doc);
  // The base state lies under the outermost group. A surplus closing brace does not pop it, so
  // stack.back() stays valid.
  std::vector<State> stack{State()};
  std::vector<QColor> colours;
  int red = 0, green = 0, blue = 0;
  QString pending;
  auto flush = [&] {
    if (pending.isEmpty()) return;
    cursor.insertText(pending, formatOf(stack.back(), colours));
    pending.clear();
  };
  auto text = [&](QChar c) {
    State& s = stack.back();
    if (s.colourTable) {
      // A semicolon ends a colour entry: \red255\green0\blue0; stores (255, 0, 0) and zeroes the
      // parts for the next one. A semicolon with nothing before it stores black.
      if (c == ';') {
        colours.push_back(QColor(red, green, blue));
        red = green = blue = 0;
      }
      return;
    }
    if (s.skip == 0) pending += c;
  };
  auto newLine = [&] {
    flush();
    cursor.insertBlock();
  };
  const qsizetype n = rtf.size();
  qsizetype i = 0;
  // Stays true after an opening brace until a control word or plain character, since a word like
  // info opens a destination only at the start of its group. The \* symbol leaves it set, so in
  // {\*\pict the second word still counts.
  bool groupStart = false;
  while (i < n) {
    const char c = rtf[i];
    if (c == '{') {
      flush();
      stack.push_back(stack.back());
      groupStart = true;
      ++i;
      continue;
    }
    if (c == '}') {
      flush();
      if (stack.size() > 1) stack.pop_back();
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      groupStart = false;
      // Through uchar, a byte such as 0xE9 becomes U+00E9 and not a negative value widened to 16
      // bits.
      text(QChar(static_cast<uchar>(c)));
      ++i;
      continue;
    }
    // a control symbol or word
    ++i;
    if (i >= n) break;
    const char d = rtf[i];
    if (d == '\\' || d == '{' || d == '}') {
      text(QChar(d));
      ++i;
      continue;
    }
    if (d == '\'') {
      bool ok = false;
      int v = rtf.mid(i + 1, 2).toInt(&ok, 16);
      if (ok) text(QChar(v));
      i += 3;
      continue;
    }
    if (d == '*') {
      // Groups opened inside copy the flag, so the whole subtree stays hidden until this group's
      // state is popped.
      stack.back().skip = 1;
      ++i;
      continue;
    }
    if (d == '~') {
      text(QChar(0xA0));
      ++i;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(d))) {
      ++i;
      continue;
    }
    qsizetype start = i;
    while (i < n && std::isalpha(static_cast<unsigned char>(rtf[i]))) ++i;
    const QByteArray word = rtf.mid(start, i - start);
    bool hasArg = false;
    int arg = 0;
    qsizetype argStart = i;
    if (i < n && (rtf[i] == '-' || std::isdigit(static_cast<unsigned char>(rtf[i])))) {
      ++i;
      while (i < n && std::isdigit(static_cast<unsigned char>(rtf[i]))) ++i;
      arg = rtf.mid(argStart, i - argStart).toInt();
      hasArg = true;
    }
    // One space belongs to the control word. Further spaces are text, which keeps columns padded
    // with spaces in place.
    if (i < n && rtf[i] == ' ') ++i;
    // \b and \b1 switch on, \b0 switches off.
    const bool on = !hasArg || arg != 0;
    State& s = stack.back();
    const bool destination = groupStart;
    groupStart = false;
    if (destination && (word == "fonttbl" || word == "stylesheet" || word == "info" || word == "pict" ||
                        word == "header" || word == "footer" || word == "object")) {
      s.skip = 1;
    } else if (destination && word == "colortbl") {
      s.colourTable = true;
    } else if (word == "red") {
      red = arg;
    } else if (word == "green") {
      green = arg;
    } else if (word == "blue") {
      blue = arg;
    } else if (word == "par") {
      if (s.skip == 0) newLine();
    } else if (word == "row") {
      if (s.skip == 0) {
        // The tab may still be pending, and the test below looks in the document, so it has to be
        // inserted first.
        flush();
        // the tab after the row's last cell
        if (cursor.positionInBlock() > 0 && doc.characterAt(cursor.position() - 1) == '\t') cursor.deletePreviousChar();
        newLine();
      }
    } else if (word == "line") {
      if (s.skip == 0) text(QChar(0x2028));
    } else if (word == "tab") {
      text('\t');
    } else if (word == "cell") {
      // the cells of a row on one line, separated by tabs
      if (s.skip == 0) text('\t');
    } else if (word == "u" && hasArg) {
      // The argument is a signed 16-bit number: -3913 stands for 61623.
      text(QChar(static_cast<char16_t>(arg < 0 ? arg + 65536 : arg)));
      if (i < n && rtf[i] != '\\' && rtf[i] != '{' && rtf[i] != '}') ++i;  // the substitute
    } else {
      // Text read so far must go in under the old format. Words not listed below end the run too
      // but change nothing.
      flush();
      if (word == "b") s.bold = on;
      else if (word == "i") s.italic = on;
      else if (word == "ul") s.underline = on;
      else if (word == "ulnone") s.underline = false;
      else if (word == "strike") s.strike = on;
      else if (word == "sub") s.vertical = on ? 1 : 0;
      else if (word == "super") s.vertical = on ? 2 : 0;
      else if (word == "nosupersub") s.vertical = 0;
      else if (word == "cf") s.colour = arg;
      else if (word == "plain") {
        s.bold = s.italic = s.underline = s.strike = false;
        s.vertical = 0;
        s.colour = 0;
      }
    }
  }
  flush();
  // the block a final \par opens is no line of the text
  QTextBlock last = doc.lastBlock();
  // An empty block has length 1, its separator. The count keeps the one block an empty document
  // must have.
  if (last.length() <= 1 && doc.blockCount() > 1) {
    QTextCursor c(&doc);
    c.movePosition(QTextCursor::End);
    c.deletePreviousChar();
  }
  doc.setModified(false);
  return true;
}

QByteArray writeRtf(const QTextDocument& doc) {
  std::vector<QColor> colours;
  // Returns a colour's place in the table counted from 1, adding it when new; the first colour met
  // is thus \cf1.
  auto colourIndex = [&](const QColor& c) {
    for (std::size_t k = 0; k < colours.size(); ++k)
      if (colours[k] == c) return static_cast<int>(k) + 1;
    colours.push_back(c);
    return static_cast<int>(colours.size());
  };
  QByteArray body;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QTextCharFormat cf = f.charFormat();
      const qsizetype open = body.size();
      body += "{";
      if (cf.fontWeight() >= QFont::Bold) body += "\\b";
      if (cf.fontItalic()) body += "\\i";
      if (cf.fontUnderline()) body += "\\ul";
      if (cf.fontStrikeOut()) body += "\\strike";
      if (cf.verticalAlignment() == QTextCharFormat::AlignSubScript) body += "\\sub";
      if (cf.verticalAlignment() == QTextCharFormat::AlignSuperScript) body += "\\super";
      if (cf.hasProperty(QTextFormat::ForegroundBrush)) body += "\\cf" + QByteArray::number(colourIndex(cf.foreground().color()));
      // Without a control word the space would be read as text: a plain x gives {x}, a bold one
      // {\b x}.
      if (body.size() > open + 1) body += ' ';  // ends the last control word
      for (QChar ch : f.text()) {
        const char16_t u = ch.unicode();
        if (u == '\\' || u == '{' || u == '}') {
          body += '\\';
          body += static_cast<char>(u);
        } else if (u == '\t') {
          body += "\\tab ";
        } else if (u == 0x2028) {
          body += "\\line ";
        } else if (u < 0x80) {
          body += static_cast<char>(u);
        } else if (u <= 0xFF) {
          body += "\\'" + QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
          body += '?';
        }
      }
      body += "}";
    }
    // Written between blocks and not after the last, so reading back adds no line. The reader
    // drops the line feed.
    if (b.next().isValid()) body += "\\par\n";
  }
  // The semicolon right after colortbl fills entry 0, which puts the collected colours at 1 and
  // up, as the \cf numbers in the body expect.
  QByteArray out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}\n{\\colortbl ;";
  for (const QColor& c : colours)
    out += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue" +
           QByteArray::number(c.blue()) + ";";
  out += "}\n\\f0 ";
  out += body;
  out += "}\n";
  return out;
}

}  // namespace koredit
