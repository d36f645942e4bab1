#include "shell/painter_canvas.h"

#include <QFontMetrics>

#include "shell/colours.h"

namespace trv::wtrv {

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
  p_.drawText(QPoint(x, y + metrics.ascent()), s);
}

void PainterCanvas::drawLine(int x1, int y1, int x2, int y2) {
  p_.setPen(text_);
  p_.drawLine(x1, y1, x2, y2);
}

void PainterCanvas::fillRect(int left, int top, int right, int bottom, Fill fill) {
  if (right <= left || bottom <= top) return;
  p_.fillRect(QRect(left, top, right - left, bottom - top), fill == Fill::Highlight ? highlightColour : background_);
}

}  // namespace trv::wtrv
