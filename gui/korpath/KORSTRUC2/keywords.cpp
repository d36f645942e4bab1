/*
 * The two-letter keywords of the command language, held in tables whose order is a code: other
 * code stores the position of a keyword and indexes the same table to write it back. FindKey turns
 * text into such a position. Reordering or inserting an entry therefore changes the meaning of
 * stored codes, and the row counts have to follow the declared sizes.
 */
#include "korpath/keywords.h"

#include <cctype>

namespace korpath {

const char g_formKeys[9][3] = {"ID", "DI", "FU", "IZ", "ZI", "SY", "ZE", "SD", "ST"};
const char g_modeKeys[6][3] = {"FI", "FR", "IN", "SP", "SS", "PS"};
// The weight line takes its key from here at 10 plus the weight kind, so kinds 1 to 4 depend on
// AC, AV, WM and DM staying at positions 11 to 14.
const char g_dataKindKeys[15][3] = {"RA", "MM", "CM", "KM", "PM", "AM", "OM", "TM",
                                    "RM", "ME", "SD", "AC", "AV", "WM", "DM"};
const char g_matrixKeys[21][3] = {"LY", "LX", "BE", "GA", "PH", "PS", "TE", "TD", "TH", "TY", "TX",
                                  "AL", "KA", "MA", "EC", "RM", "SI", "GF", "PV", "SV", "TV"};
// The OU line writes print flags 0 to 8 with the keys at positions 1 to 9, PC to XM.
const char g_outputKeys[25][3] = {"ME", "PC", "RS", "EF", "FS", "SS", "SC", "PT", "MR",
                                  "XM", "AL", "ND", "RC", "SL", "NS", "RO", "AM", "SO",
                                  "TM", "IT", "AD", "EP", "SE", "TV", "MI"};
const char g_methodKeys[7][3] = {"ML", "UL", "GL", "IV", "TS", "WL", "DW"};
const char g_lineKeys[34][3] = {"TI", "DA", "MO", "LA", "LE", "LK", "RA", "MM", "CM", "KM", "PM", "OM",
                                "TM", "RM", "ME", "SD", "AC", "AV", "WM", "DM", "SE", "PA", "MA", "FI",
                                "FR", "VA", "ST", "EQ", "CO", "IR", "PL", "NF", "OU", "PD"};
const char g_daKeys[6][3] = {"NI", "NO", "NG", "MA", "XM", "RP"};
const char g_dataLineKeys[6][3] = {"FI", "FO", "RE", "SY", "FU", "="};
const char g_moKeys[6][3] = {"NY", "NX", "NE", "NK", "FI", "AP"};
const char g_dataKindNames[8][32] = {"Raw Data",
                                     "Moment Matrix",
                                     "Covariance Matrix",
                                     "Correlation Matrix",
                                     "Standard Deviations",
                                     "Means",
                                     "Asymptotic Covariance Matrix",
                                     "Asymptotic Variances"};
const char g_methodNames[7][36] = {"Maximum Likelihood",      "Unweighted Least Squares",
                                   "Generalized Least Squares", "Instrumental Variables",
                                   "Two-Stage Least Squares", "Weighted Least Squares",
                                   "Diagonally Weighted Least Squares"};

// Only the first two characters count, in either case, so "fixed" finds FI. Null, empty or unknown
// text gives -1.
int FindKey(const char (*table)[3], int count, const char* text) {
  if (text == nullptr || text[0] == '\0') return -1;
  const int a = std::toupper(static_cast<unsigned char>(text[0]));
  // A one-character text gets 0 as its second character, which is how "=" matches its table entry,
  // padded with a zero byte.
  const int b = text[1] == '\0' ? 0 : std::toupper(static_cast<unsigned char>(text[1]));
  for (int i = 0; i < count; ++i)
    if (table[i][0] == a && table[i][1] == b) return i;
  return -1;
}

}  // namespace korpath
