// Keyword tables of the KORVEL and TALMORE command languages: a model stores the position
// of a keyword in its table.
#pragma once

namespace korpath {

extern const char g_formKeys[9][3];       // ID DI FU IZ ZI SY ZE SD ST
extern const char g_modeKeys[6][3];       // FI FR IN SP SS PS
extern const char g_dataKindKeys[15][3];  // RA MM CM KM PM AM OM TM RM ME SD AC AV WM DM
extern const char g_matrixKeys[21][3];    // LY .. KA, then the save keys MA .. TV
extern const char g_outputKeys[25][3];    // OU line
extern const char g_methodKeys[7][3];     // ML UL GL IV TS WL DW
extern const char g_lineKeys[34][3];      // TI DA MO ... OU PD
extern const char g_daKeys[6][3];         // NI NO NG MA XM RP
extern const char g_dataLineKeys[6][3];   // FI FO RE SY FU =
extern const char g_moKeys[6][3];         // NY NX NE NK FI AP
extern const char g_dataKindNames[8][32];
extern const char g_methodNames[7][36];

inline constexpr double VALUE_TOLERANCE = 1e-9;
inline constexpr double kUnitValue = 1.0;
inline constexpr double kDefaultEpsilon = 1e-6;
inline constexpr float kDefaultMaxTime = 172800.0f;
inline constexpr int kDefaultIterations = 250;
inline constexpr int kDefaultAdmissibility = 20;
inline constexpr int kDefaultDecimals = 2;
inline constexpr int kDefaultSigLevel = 1;

// Code of a keyword (its first two characters, any case) in a table, or -1.
int FindKey(const char (*table)[3], int count, const char* text);

}  // namespace korpath
