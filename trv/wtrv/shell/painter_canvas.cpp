/*
 * Draws equation text, rules and filled boxes through a QPainter, and measures the same text for
 * layout. One array of nine fonts, indexed by the numeric value of `Font`, serves both jobs, so
 * measured widths match the painted ones when both sides use the same reference device. The canvas
 * keeps references to that array and to the painter, and the metrics object keeps one to the
 * array, so these must outlive them.
 */
#include "shell/painter_canvas.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <algorithm>

#include "shell/colours.h"

namespace trv::wtrv {

namespace {

QFont makeFont(const char* face, int points, int weight, bool italic) {
  QFont f(QString::fromLatin1(face), points);
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setItalic(italic);
  return f;
}

// The Symbol face where it holds the Greek letters at their Unicode points;
// elsewhere (a symbol-encoded face, or none) a serif face that has them.
QFont symbolFont(int weight) {
  // One letter, U+03B2 (small beta), stands for the whole Greek set: the first face that has it is
  // taken.
  for (const char* face : {"Symbol", "Liberation Serif", "DejaVu Serif"}) {
    QFont f = makeFont(face, 10, weight, false);
    if (QFontMetrics(f).inFontUcs4(0x03b2)) return f;
  }
  return makeFont("Symbol", 10, weight, false);
}

}  // namespace

FontSet EquationFonts() {
  // The position is the `Font` value, so a new or moved entry must be matched in that enumeration.
  return {makeFont("Arial", 10, 400, false), makeFont("Arial", 8, 400, false), makeFont("Arial", 10, 700, false),
          makeFont("Arial", 10, 400, true),  makeFont("Arial", 10, 700, true), symbolFont(400),
          symbolFont(700),                   makeFont("Arial", 8, 400, true),  makeFont("Arial", 8, 400, false)};
}

int FontSetMetrics::textWidth(Font font, std::string_view text) {
  return QFontMetrics(fonts_[static_cast<std::size_t>(font)], device_)
      .horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

FontHeights FontSetMetrics::fontHeights(Font font) {
  const QFont& f = fonts_[static_cast<std::size_t>(font)];
  const QFontMetrics metrics(f, device_);
  FontHeights h;
  h.height = metrics.height();
  h.externalLeading = std::max(metrics.leading(), 0);
  // The part of the height above the nominal size: a height of 16 at 13 pixels gives 3.
  h.internalLeading = std::max(metrics.height() - QFontInfo(f).pixelSize(), 0);
  return h;
}

PainterCanvas::PainterCanvas(QPainter& painter, const std::array<QFont, 9>& fonts, const QPaintDevice* reference,
                             QColor text, QColor background, QRect area)
    : p_(painter), fonts_(fonts), reference_(reference), text_(text), background_(background), area_(area) {}

void PainterCanvas::clear() { p_.fillRect(area_, background_); }

void PainterCanvas::drawText(int x, int y, Font font, std::string_view text, Ink ink) {
  const QFont& f = fonts_[static_cast<std::size_t>(font)];
  const QFontMetrics metrics(f, reference_);
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (highlight_) p_.fillRect(QRect(x, y, metrics.horizontalAdvance(s), metrics.height()), highlightColour);
  p_.setFont(f);
  p_.setPen(ink == Ink::SwitchedOff ? switchedOffColour : text_);
  // `y` is the top of the text, but QPainter wants the baseline: top 20 with ascent 12 draws at
  // 32.
  p_.drawText(QPoint(x, y + metrics.ascent()), s);
}

void PainterCanvas::drawLine(int x1, int y1, int x2, int y2) {
  p_.setPen(text_);
  p_.drawLine(x1, y1, x2, y2);
}

void PainterCanvas::fillRect(int left, int top, int right, int bottom, Fill fill) {
  // Right and bottom are exclusive: left 10 and right 15 fill the five columns 10 to 14.
  if (right <= left || bottom <= top) return;
  p_.fillRect(QRect(left, top, right - left, bottom - top), fill == Fill::Highlight ? highlightColour : background_);
}

}  // namespace trv::wtrv
