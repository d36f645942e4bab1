// The equation display on a QPainter: the main window's equation area, or
// an SVG file drawn with the same fonts and metrics.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <array>

#include "model/equation_display.h"

namespace trv::wtrv {

using FontSet = std::array<QFont, 9>;

// The fonts by `Font`: Arial 10 and 8 point, bold and italic forms, and the
// Symbol face for the Greek coefficient letters.
FontSet EquationFonts();

// Text metrics of a font set on a paint device.
class FontSetMetrics : public TextMetrics {
 public:
  FontSetMetrics(const FontSet& fonts, const QPaintDevice* device) : fonts_(fonts), device_(device) {}
  int textWidth(Font font, std::string_view text) override;
  FontHeights fontHeights(Font font) override;

 private:
  const FontSet& fonts_;
  const QPaintDevice* device_;
};

class PainterCanvas : public Canvas {
 public:
  // `fonts` by `Font`; text positions use their metrics on `reference`.
  PainterCanvas(QPainter& painter, const std::array<QFont, 9>& fonts, const QPaintDevice* reference,
                QColor text, QColor background, QRect area);
  void clear() override;
  void drawText(int x, int y, Font font, std::string_view text, Ink ink) override;
  void drawLine(int x1, int y1, int x2, int y2) override;
  void fillRect(int left, int top, int right, int bottom, Fill fill) override;
  void setHighlightBackground(bool on) override { highlight_ = on; }

 private:
  QPainter& p_;
  const std::array<QFont, 9>& fonts_;
  const QPaintDevice* reference_;
  QColor text_, background_;
  QRect area_;
  bool highlight_ = false;
};

}  // namespace trv::wtrv
