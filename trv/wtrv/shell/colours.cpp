/*
 * Converts between 0x00BBGGRR values and QColor, and paints a widget in the preference colours or,
 * when those are the defaults, in the application palette.
 */
#include "shell/colours.h"

#include <QApplication>
#include <QPalette>

namespace trv::wtrv {

QColor toQColor(std::uint32_t bgr) {
  // Red sits in the low byte: 0x00FF8000 gives red 0, green 128, blue 255.
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF), static_cast<int>((bgr >> 16) & 0xFF));
}

std::uint32_t fromQColor(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
         (static_cast<std::uint32_t>(c.blue()) << 16);
}

void applyPreferenceColours(QWidget& w, const Preferences& prefs) {
  if (prefs.usesDefaultColors()) {
    w.setPalette(QApplication::palette());
    return;
  }
  QPalette p = QApplication::palette();
  const QColor fg = toQColor(prefs.textColour);
  const QColor bg = toQColor(prefs.backgroundColour);
  for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) p.setColor(role, bg);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(role, fg);
  w.setPalette(p);
  // Without this a plain child widget would let its parent's background show through.
  w.setAutoFillBackground(true);
}

}  // namespace trv::wtrv
