// The six user preferences, kept in section [TRV] of the per-user file
// WTRV.ini as decimal integers (colours as 0x00BBGGRR).
#pragma once

#include <string>

#include "model/context.h"

namespace trv::wtrv {

// The defaults, then every readable value of `iniPath`; damaged values keep their default.
void LoadPreferences(Preferences& prefs, const std::string& iniPath);
// Writes the six values into section [TRV], keeping the file's other lines.  false when it cannot be written.
bool SavePreferences(const Preferences& prefs, const std::string& iniPath);

}  // namespace trv::wtrv
