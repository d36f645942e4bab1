// Preference colours on widgets (0x00BBGGRR values).
#pragma once

#include <QColor>
#include <QWidget>

#include "model/context.h"

namespace trv::wtrv {

// Background of the selected equation, and the colour of switched-off random terms.
inline const QColor highlightColour{255, 255, 192};
inline const QColor switchedOffColour{176, 176, 176};

QColor toQColor(std::uint32_t bgr);
std::uint32_t fromQColor(const QColor& c);
// Text and background of `w` and its children; the system's when the colours are the defaults.
void applyPreferenceColours(QWidget& w, const Preferences& prefs);

}  // namespace trv::wtrv
