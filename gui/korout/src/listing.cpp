/*
 * Turns raw listing lines into the pieces the writers work with: normalised text, marker indices,
 * echo kinds, cut cells and escaped output. A line enters through read_listing_line, which brings
 * it to one byte per character, so that the cell cutters can go by character position. The match
 * functions then compare the trimmed line with the titles in a TitleTable and with the ordered
 * marker lists, and a row goes through one of the split functions into a Cells vector. The marker
 * lists are built once and shared. The only state that lasts from line to line is the caller's
 * TitleTable, whose titles must be stored before lines are matched against them.
 */
#include "listing.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace korout {
namespace {

// A fixed set of ASCII blanks instead of std::isspace: the result does not depend on the locale,
// and a negative char, as the bytes from 0x80 up can be, is no problem. A Latin-1 no-break space
// (0xA0) does not count as a blank.
bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Trims before cutting, so leading blanks do not use up the kCellWidth characters.
std::string cell_text(std::string_view text) {
  std::string cell = trimmed(text);
  if (cell.size() > kCellWidth) cell.resize(kCellWidth);
  return cell;
}

// Appends a cell unless the row is full.
void add_cell(Cells& cells, std::string_view text) {
  // Cells past kRowCells are dropped silently, so callers can add without checking. The number of
  // cells may therefore be smaller than the number of words in the line.
  if (cells.size() < kRowCells) cells.push_back(cell_text(text));
}

// The position in this list is the section index: "Behavior under Minimization Iterations" is
// entry 27, which is kIterations, and "Suggest to Add an" is entry 72, which is kSuggestionAn.
// Inserting or removing an entry shifts all later indices away from the BlockStyle numbers, which
// is why an entry without use keeps its place.
std::vector<std::string> build_section_markers() {
  // Banner markers hold the letter-spaced program names of our engines; the authors and
  // publisher lines are the engines' by-line and first publisher line.
  const std::string authors = "the StatSuite project";
  // Some texts occur more than once. The search stops at the first match, so a repeated text gives
  // its lowest index.
  return {
      "#DATE:", "#TIME:", "K O R V E L  8.20", "G A L V I R  2.20", "BY", authors,
      "#The following lines were read from file", "#Covariance Matrix to", "#Correlation Matrix to",
      "Parameter Specifications", "#Initial Estimates", "#KORVEL Estimates", "Covariances",
      "First Order Derivatives", "Factor Scores Regressions", "Total and Indirect Effects",
      "Standardized Total and Indirect Effects", "Goodness of Fit Statistics",
      "Fitted Covariance Matrix", "Fitted Residuals", "Stemleaf Plot", "Standardized Residuals",
      "#Summary Statistics for", "Qplot of Standardized Residuals",
      "Modification Indices and Expected Change", "Correlations of Estimates",
      "Standardized Solution", "Behavior under Minimization Iterations",
      "Completely Standardized Solution", "Largest Positive Standardized Residuals",
      "Structural equation modelling", "Largest Negative Standardized Residuals", "Means",
      "Within Group Standardized Solution", "#Common Metric", "Fitted Means",
      "Fitted Residuals for Means", "Starting Values", "Behavior Under Steepest Descent Iteration",
      "Standard Deviations", "#Asymptotic Covariance Matrix of",
      "Univariate Distributions for Ordinal Variables", "Thresholds for Ordinal Variables",
      "Effective Sample Sizes", "Percentage of Missing Values",
      "Number of Missing Values per Variable",
      "Univariate Summary Statistics for Continuous Variables", "Homogeneity Tests",
      "Moment Matrix", "Augmented Moment Matrix", "Bootstrap Covariance Matrix",
      "Distribution of Missing Values", "#Univariate Probit Regression for",
      "#Univariate Regression for", "Conditional Correlation Matrix",
      "Bivariate Distributions for Ordinal Variables (Frequencies)",
      "Correlations and Test Statistics", "Histograms for Continuous Variables",
      "Test of Univariate Normality for Continuous Variables",
      "Test of Multivariate Normality for Continuous Variables", "Estimated Regressions",
      "Asymptotic Covariance Matrix", "Bivariate Summary Statistics for Pairs of Variables",
      "#Asymptotic Variances of", "Bootstrap Means",
      "Bivariate Distributions for Ordinal Variables (Percentages)", "#Imputations for",
      "#Input read from file", "Covariance Matrix", "Correlation Matrix (Kendall's Tauc)",
      "Correlation Matrix", "The Modification Indices Suggest to Add the",
      "#The Modification Indices Suggest to Add an",
      "Number of Missing Values per Variable After Imputation",
      "K O R V E L  8.20", "",  // 75 is unused
      "G A L V I R  2.20", "G A L V I R  8.20", "K O R V E L  8.20", "K O R V E L  8.20",
      "G A L V I R  2.20", "Standardized Residuals for Means",
      "KORVEL Estimates(Intermediate Solution)", authors, "K O R V E L  8.72",
      "G A L V I R  2.72", "K O R V E L  8.72", "G A L V I R  2.72",
      "Correlation Matrix of Parameter Estimates", "Covariance Matrix of Parameter Estimates",
      "Summary Statistics for Fitted Residuals", "Estimated Equations", "#The Problem used",
      authors, "Unrotated Factor Loadings", "Varimax-Rotated Factor Loadings",
      "Promax-Rotated Factor Loadings", "Factor Correlations",
      "#Reference Variables Factor Loadings", "Global Goodness of Fit Statistics",
      "Group Goodness of Fit Statistics", "Global Goodness of Fit Statistics, Missing Data Case",
      "Global Goodness of Fit Statistics, Multilevel SEM"};
}

ListingMarkers build_markers() {
  ListingMarkers m;
  m.section = build_section_markers();
  // Order matters where one prefix contains another: the "Squared Multiple Correlations for"
  // entries ending in "Str" (21) and "Red" (22) stand before the general one (23), which would
  // otherwise take their lines. Names such as "Y" or "ETA" have no "#", since as prefixes they
  // would match many other lines.
  m.matrix = {"LAMBDA-Y", "LAMBDA-X", "BETA", "GAMMA", "PHI", "PSI", "THETA-EPS", "THETA-DELTA",
              "THETA-DELTA-EPS", "Y - ETA", "Y - KSI", "X - ETA", "X - KSI", "ETA", "KAPPA", "TAU-X",
              "TAU-Y", "KSI", "Y", "X", "ALPHA", "#Squared Multiple Correlations for Str",
              "#Squared Multiple Correlations for Red", "#Squared Multiple Correlations for",
              "#Modification Indices for ", "#Expected Change for", "#Standardized Expected Change for",
              "#Regression Matrix", "#Total Effects of", "#Indirect Effects of", "#Completely Standardized",
              "#Standardized Total Effects of", "#Standardized Indirect Effects of", "#Expected Change for",
              "Mean Vector of Eta-Variables", "Mean Vector of Dependent Variables",
              "Mean Vector of Independent Variables", "Variances of Independent Variables",
              "#Correlation Matrix of", "#Covariance Matrix of", "#Reduced Form"};
  // Entries with "#" are followed by a value or more text in the listing line; those without must
  // be the whole line. The spacing inside a marker counts, so "W_A_R_N_I_N_G :" and
  // "W_A_R_N_I_N_G:" are separate entries.
  m.note = {"#Maximum Modification Index is", "#Max. Mod. Index is ",
            "PSI EQUALS PSI IN THE FOLLOWING GROUP", "PHI EQUALS PHI IN THE FOLLOWING GROUP",
            "#Time used:", "#No Non-Zero Modification Indices for",
            "LAMBDA-Y EQUALS LAMBDA-Y IN THE FOLLOWING GROUP",
            "LAMBDA-X EQUALS LAMBDA-X IN THE FOLLOWING GROUP",
            "THETA-DELTA EQUALS THETA-DELTA IN THE FOLLOWING GROUP",
            "TAU-X EQUALS TAU-X IN THE FOLLOWING GROUP", "GAMMA EQUALS GAMMA IN THE FOLLOWING GROUP",
            "#Largest Eigenvalue of B*B'", "TAU-Y EQUALS TAU-Y IN THE FOLLOWING GROUP", "#N_O_T_E:",
            "#SI was written to file", "#W_A_R_N_I_N_G :", "#F_A_T_A_L  E_R_R_O_R:",
            "#Total sample size", "(The First Variable is Ordinal and the Second is Continuous)",
            "#Number of Groups", "Listwise Deletion", "#Total Effective Sample Size =",
            "#Number of Iterations", "The Model is Saturated, the Fit is Perfect !",
            "The Fit is Perfect !", "#Percentage of Tests Exceeding", "#Total Sample Size =",
            "#Residual Variance =", "#Squared Multiple Correlation =", "#Sample Size =",
            "#CONFIDENCE LIMITS COULD NOT", "Note: This matrix is diagonal.",
            "#LY was written to file", "#LX was written to file", "#BE was written to file",
            "#GA was written to file", "#PH was written to file", "#PS was written to file",
            "#TE was written to file", "#TD was written to file", "#W_A_R_N_I_N_G:",
            "#Relative Multivariate Kurtosis"};
  // The runs of blanks inside these texts must stay exactly as they are, because a line is only
  // trimmed before the comparison and its inner blanks are not collapsed.
  m.nivostat = {"NO ERROR DIAGNOSTICS GENERATED AT MODEL SPECIFICATIONS STAGE",
                "#NUMBER OF LEVEL",
                "#ITERATION NUMBER",
                "#-2 LOG-LIKELIHOOD",
                "#|  DATE : ",
                "| DATA SUMMARY |",
                "| FIXED PART OF MODEL   |",
                "|   -2 LOG-LIKELIHOOD   |",
                "| RANDOM PART OF MODEL  |",
                "#CONVERGENCE REACHED IN",
                "#COEFFICIENTS             BETA-HAT",
                "#LEVEL 3                        TAU-HAT",
                "#LEVEL 2                        TAU-HAT",
                "#LEVEL 1                        TAU-HAT",
                "#LEVEL 3 COVARIANCE",
                "#LEVEL 2 COVARIANCE",
                "#LEVEL 1 COVARIANCE",
                "#LEVEL 3 CORRELATION",
                "#LEVEL 2 CORRELATION",
                "#LEVEL 1 CORRELATION",
                "#|  CPU TIME (SECONDS)",
                "|  END OF ANALYSIS |",
                "#CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF"};
  return m;
}

// substr clips at the end of the text, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Nine characters bound the keywords that can be tested against the result: "Sample Size = 200"
// gives "sample si" and "End of Problem" gives "end of pr". A longer keyword would never match.
std::string lower_head(std::string_view trimmed_line) {
  std::string head = trimmed(trimmed_line.substr(0, std::min<std::size_t>(9, trimmed_line.size())));
  // The cast to unsigned char is required, as std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head;
}

// The lists are built on the first call and live until the program ends, so callers may keep the
// reference.
const ListingMarkers& listing_markers() {
  static const ListingMarkers markers = build_markers();
  return markers;
}

// Keeps the count between 1 and kTitleSlots: 0 becomes 1 and 25 becomes 10.
void TitleTable::set_count(unsigned n) { count = std::clamp(n, 1u, static_cast<unsigned>(kTitleSlots)); }

void TitleTable::store(std::string title) {
  if (filled >= kTitleSlots) return;
  slot[filled++] = std::move(title);
}

std::string& trim_blanks(std::string& text) {
  std::size_t b = 0;
  while (b < text.size() && is_white(text[b])) ++b;
  // The bound e > b stops the backward scan on a text of blanks only, which leaves an empty text.
  std::size_t e = text.size();
  while (e > b && is_white(text[e - 1])) --e;
  text = text.substr(b, e - b);
  return text;
}

std::string trimmed(std::string_view text) {
  std::string t(text);
  return trim_blanks(t);
}

// An empty text counts as blank too.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_white);
}

// Only the space character separates here; a tab stays inside its word. Blanks at both ends
// vanish, so "  A   B " becomes "A B".
std::string& collapse_blanks(std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(text, start, i - start);
    }
  }
  text = out;
  return text;
}

// Replaces one character by one, so column positions stay valid afterwards.
std::string& bars_to_blanks(std::string& text) {
  std::replace(text.begin(), text.end(), '|', ' ');
  return text;
}

std::string piece(std::string_view text, std::size_t from, std::size_t to) {
  // Positions count from 1, and a `from` of 0 is taken as 1 so that from - 1 below cannot wrap
  // around.
  if (from == 0) from = 1;
  // This test also protects substr, which throws when its start lies beyond the end of the text.
  if (from > text.size() || to < from) return std::string();
  // Both ends are included: characters 3 to 5 make a length of 3, taken from offset 2.
  const std::size_t n = to == std::string::npos ? std::string::npos : to - from + 1;
  return trimmed(text.substr(from - 1, n));
}

// The engines write their own characters beyond ASCII ("R²", chart bars, plot lines) in UTF-8;
// older reports hold them as 8-bit bytes. A line that is valid UTF-8 with such characters is
// taken back to the 8-bit form the writers handle, one byte a character so that the columns
// stay: code points up to U+00FF as those bytes (Latin-1), the bar of the charts (U+2302) as
// 0x7F, the lines and corners of plots as '-', '|' and '+', anything else as '?'. The bytes of
// a UTF-8 report are thus Latin-1 text to every writer; those of older reports pass as they are.
bool utf8_to_8bit(std::string& line) {
  // The result is built apart from `line`, so each early return of false leaves the line
  // untouched.
  std::string out;
  bool wide = false;
  for (std::size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) {
      out += line[i++];
      continue;
    }
    // n is the number of continuation bytes that the lead byte announces. Bytes 0x80 to 0xC1 and
    // those from 0xF5 up cannot begin a valid sequence and give -1.
    const int n = c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : -1;
    // The second test catches a sequence cut off by the end of the line, before the loop below
    // would read past it.
    if (n < 0 || i + static_cast<std::size_t>(n) >= line.size()) return false;  // not UTF-8: 8-bit as it is
    // Keeps the payload bits of the lead byte; each continuation byte adds six more. For the
    // superscript two, bytes C2 B2, cp starts as 0x02 and becomes (0x02 << 6) | 0x32 = 0xB2.
    uint32_t cp = c & (n == 1 ? 0x1F : n == 2 ? 0x0F : 0x07);
    for (int k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(line[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses code points written with more bytes than they need, values above U+10FFFF and the
    // surrogate range. Two-byte forms need no such test, as lead bytes C0 and C1 are already
    // refused.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000))
      return false;
    i += static_cast<std::size_t>(n) + 1;
    wide = true;
    char byte = '?';
    // U+0080 to U+009F are not copied and end as '?'. The double lines U+2550 and U+2551 lie
    // inside the range of corners tested last, so their own tests must come before it.
    if (cp >= 0xA0 && cp <= 0xFF) byte = static_cast<char>(cp);
    else if (cp == 0x2302) byte = '\x7F';
    else if (cp == 0x2500 || cp == 0x2550) byte = '-';
    else if (cp == 0x2502 || cp == 0x2551) byte = '|';
    else if (cp >= 0x250C && cp <= 0x256C) byte = '+';  // corners, tees and crosses of plots and boxes
    out += byte;
  }
  // A line of pure ASCII is valid too, but needs no replacement.
  if (wide) line = std::move(out);
  return true;
}

int read_listing_line(std::FILE* in, std::string& line, bool trim) {
  line.clear();
  int c = std::getc(in);
  // The end of input is reported only when no character was read, so a last line without a line
  // end is still delivered.
  if (c == EOF) return -1;
  while (c != EOF && c != '\n') {
    line += static_cast<char>(c);
    if (line.size() == kLineMax) {
      // a longer line goes on in the next read; a line end right here still ends it
      const int next = std::getc(in);
      // Swallowing a line end that follows exactly kLineMax characters avoids an extra blank line
      // on the next read. Any other character is put back and begins the next piece.
      if (next != '\n' && next != EOF) std::ungetc(next, in);
      break;
    }
    c = std::getc(in);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The result can be ignored: on false the line is unchanged and is taken as 8-bit text already.
  utf8_to_8bit(line);
  // A blank line returns before trimming, so `line` still holds its blanks, even with `trim` set.
  if (is_blank(line)) return 0;
  // Callers that cut a row by columns need `trim` off, since trimming would shift every position.
  if (trim) trim_blanks(line);
  return 1;
}

bool marker_matches(std::string_view marker, std::string_view trimmed_line) {
  // A prefix marker that ends in a blank needs more text after it, because the trimmed line has
  // lost its trailing blanks.
  if (!marker.empty() && marker.front() == '#') return starts_with(trimmed_line, marker.substr(1));
  // An empty marker matches nothing, so an empty entry can hold a place in a list.
  return !marker.empty() && trimmed_line == marker;
}

// Returns the lowest matching index, so the order of the list decides between overlapping markers.
// kNoMarker and kTitleLine lie far above the length of the lists and cannot be mistaken for an
// index.
int find_marker(std::string_view line, const std::vector<std::string>& list) {
  const std::string t = trimmed(line);
  if (t.empty()) return kNoMarker;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (marker_matches(list[i], t)) return static_cast<int>(i);
  return kNoMarker;
}

int match_marker(TitleTable& titles, std::string_view line, const std::vector<std::string>& list) {
  std::string t = trimmed(line);
  // Leaving here on a blank line also keeps it from equalling title slots that are still empty.
  if (t.empty()) return kNoMarker;
  std::string collapsed = t;
  collapse_blanks(collapsed);
  // Titles are tested before the list, so a problem titled "Means" gives kTitleLine and not the
  // section. Only the line is collapsed, so the title in slot 0 must hold single blanks to match.
  if (collapsed == titles.slot[0]) {
    titles.met = 1;
    return kTitleLine;
  }
  if (titles.count > 1) {
    // Later slots are compared without collapsing. With count 3, slots 1 and 2 are tried and `met`
    // becomes 2 or 3. The second bound protects the array, since `count` is a public member that
    // can be set without set_count.
    for (unsigned i = 1; i < titles.count && i < kTitleSlots; ++i) {
      if (t == titles.slot[i]) {
        titles.met = i + 1;
        return kTitleLine;
      }
    }
  }
  // `met` keeps its earlier value here, so it still names the group whose title came last.
  return find_marker(t, list);
}

// Takes the table as const: a title line found here does not change `met`.
int match_marker_plain(const TitleTable& titles, std::string_view line,
                       const std::vector<std::string>& list) {
  const std::string t = trimmed(line);
  if (t.empty()) return kNoMarker;
  if (t == titles.slot[0]) return kTitleLine;
  return find_marker(t, list);
}

// The tests run in order and the first hit decides, so a title that begins with "Data" is
// kEchoData and not kEchoTitle. For "options", the text after the seven letters decides: "OPTIONS"
// alone is kEchoOptions, while "Options: ..." falls through to kEchoOther.
int classify_echo_line(const TitleTable& titles, std::string_view line) {
  const std::string t = trimmed(line);
  const std::string head = lower_head(t);
  if (starts_with(head, "da") || starts_with(head, "sy")) return kEchoData;
  if (starts_with(head, "observed")) return kEchoObserved;
  if (starts_with(head, "ou")) return kEchoOutput;
  if (starts_with(head, "end of pr")) return kEchoEndOfProblem;
  if (starts_with(head, "sample si")) return kEchoSampleSize;
  // The blank belongs to the test: "Group 2" matches, but the word "Group" alone does not, as the
  // head is trimmed.
  if (starts_with(head, "group ")) return kEchoGroup;
  // Compares the whole line, since the nine characters of `head` cannot tell these headings from
  // other matrix headings.
  if (t == "Covariance Matrix to be Analyzed" || t == "Correlation Matrix to be Analyzed")
    return kEchoMatrixAnalyzed;
  if (t == titles.slot[0]) return kEchoTitle;
  // nivostat7's OPTIONS paragraph; TALMORE's "Options:" line is a command like any other
  if (starts_with(head, "options") && trimmed(t.substr(7)).rfind(':', 0) != 0) return kEchoOptions;
  if (starts_with(head, "title=")) return kEchoTitleIs;
  if (starts_with(head, "spss-da")) return kEchoSpssData;
  if (starts_with(head, "sp=")) return kEchoSpss;
  return kEchoOther;
}

const std::string& cell_at(const Cells& cells, std::size_t i) {
  // Static, so that the returned reference stays valid after the call. A reference to a real cell
  // lasts only as long as `cells` is left unchanged.
  static const std::string empty;
  return i < cells.size() ? cells[i] : empty;
}

bool is_rule_line(std::string_view line) {
  const std::string t = trimmed(line);
  // Blanks between the dashes are allowed, so a rule broken into column groups passes too. A blank
  // line does not.
  return !t.empty() && t.find_first_not_of("- ") == std::string::npos;
}

bool is_number(const std::string& word) {
  if (word.empty()) return false;
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  // Something must have been converted and nothing may be left over: "1.5" passes, "1.5*" and "-"
  // do not. Forms that strtod knows, such as "1e5" or "inf", count as numbers.
  return end != word.c_str() && *end == '\0';
}

int split_row(std::string_view line, Cells& cells, std::size_t width, int style) {
  cells.clear();
  switch (style) {
    case kMatrix: {
      add_cell(cells, line.substr(0, std::min<std::size_t>(9, line.size())));
      int count = 1;
      // With width 11 and a line of 31 characters, cells begin at offsets 9 and 20. With 30
      // characters, only 10 remain at offset 20 and the loop stops after one cell. `width` must be
      // above zero, or `pos` would not advance.
      for (std::size_t pos = 9; pos < line.size() && line.size() - pos > width - 1; pos += width) {
        const std::string cell = cell_text(line.substr(pos, width));
        if (cells.size() < kRowCells) {
          // A blank cell is stored so that later cells keep their column, but it is not counted.
          // The result can therefore be smaller than cells.size().
          cells.push_back(cell);
          if (!cell.empty()) ++count;
        }
      }
      return count;
    }
    case kMatrixRows: {
      add_cell(cells, line.substr(0, std::min<std::size_t>(9, line.size())));
      Cells words;
      // The length test is needed because substr(9) throws on a line shorter than nine characters.
      // Cutting at words loses the column positions, so a gap in the row moves later values to the
      // left.
      split_words(line.size() > 9 ? line.substr(9) : std::string_view(), words);
      for (const std::string& w : words) add_cell(cells, w);
      return static_cast<int>(cells.size());
    }
    case kCountTable:
    case kCountAfterImputation: {
      // The first cell is stored even when it is blank or shorter than `width`, so a row has at
      // least one cell.
      cells.push_back(cell_text(line.substr(0, std::min(width, line.size()))));
      for (std::size_t pos = width; pos < line.size() && line.size() - pos >= width; pos += width)
        add_cell(cells, line.substr(pos, width));
      return static_cast<int>(std::count_if(cells.begin(), cells.end(),
                                            [](const std::string& c) { return !c.empty(); }));
    }
    case kMissingDistribution: {
      add_cell(cells, line.substr(0, std::min<std::size_t>(25, line.size())));
      Cells words;
      // The label takes offsets 0 to 24 and the words start at offset 26, so the character at
      // offset 25 belongs to neither.
      split_words(line.size() > 26 ? line.substr(26) : std::string_view(), words);
      for (const std::string& w : words) add_cell(cells, w);
      return static_cast<int>(cells.size());
    }
    default:
      // `cells` has already been cleared at this point, so an unknown style leaves no cells from
      // the previous row.
      return -1;
  }
}

void split_fixed(std::initializer_list<int> widths, std::string_view line, Cells& cells) {
  cells.clear();
  std::string padded(line);
  std::size_t total = 0;
  for (int w : widths) total += static_cast<std::size_t>(w);
  // Padding gives each width its cell even on a short line: with widths 10, 8 and 8, a line of 20
  // characters is filled up to 26, and the third cell holds its last two characters. Text beyond
  // the sum of the widths is ignored.
  if (padded.size() < total) padded.resize(total, ' ');
  std::size_t pos = 0;
  for (int w : widths) {
    add_cell(cells, std::string_view(padded).substr(pos, static_cast<std::size_t>(w)));
    pos += static_cast<std::size_t>(w);
  }
}

int split_words(std::string_view text, Cells& cells) {
  cells.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_white(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_white(text[i])) ++i;
    if (i > start) add_cell(cells, text.substr(start, i - start));
  }
  // Counts the cells kept, so the result stops at kRowCells however many words the text has.
  return static_cast<int>(cells.size());
}

std::vector<ColumnSpan> column_spans(std::string_view rule) {
  std::vector<ColumnSpan> spans;
  for (std::size_t i = 0; i < rule.size();) {
    // Only the space character separates groups. For ten blanks, eight dashes, a blank and eight
    // dashes, the spans are [10, 18) and [19, 27).
    if (rule[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < rule.size() && rule[j] == rule[i]) ++j;
    // A run ends where the character changes, so "---===" gives two adjoining spans.
    spans.push_back({i, j});
    i = j;
  }
  return spans;
}

void split_spans(std::string_view line, const std::vector<ColumnSpan>& spans, Cells& cells,
                 std::vector<std::size_t>* per_span) {
  // Replaces the old contents with the label, so cell 0 exists even for an empty line and the
  // words of the first span start at cell 1.
  cells.assign(1, piece(line, 1, 9));
  if (per_span) per_span->clear();
  for (const ColumnSpan& s : spans) {
    Cells words;
    // A line that ends before the span gives no words instead of an exception from substr. A word
    // that crosses the edge of a span is cut there.
    split_words(s.from < line.size() ? line.substr(s.from, s.to - s.from) : std::string_view(), words);
    // Recorded for empty spans too, so entry i belongs to spans[i]. The count is taken before
    // add_cell may drop words from a full row, so the sum can exceed the number of cells stored.
    if (per_span) per_span->push_back(words.size());
    for (const std::string& w : words) add_cell(cells, w);
  }
}

namespace {

// Bytes no writer can show as they are: the control characters (a blank in their place) and the
// bytes that code page 1252 leaves undefined ('?').
char shown_byte(unsigned char c) {
  if (c < 0x20 && c != '\t') return ' ';
  if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) return '?';
  return static_cast<char>(c);
}

}  // namespace

std::string escape_text(int mode, std::string_view text) {
  // The text is escaped in a single pass into a new string, so the backslashes, braces and dollar
  // signs it adds are not escaped again.
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The byte values are compared as unsigned, because 0xB2 and 0xFD can be negative as plain
    // char.
    const auto c = static_cast<unsigned char>(ch);
    switch (mode) {
      case 0:
        // verbatim text: the superscript two of either code page as the document's own byte
        // (declared in its preamble), the bar of a chart as "I"
        if (c == 0xB2 || c == 0xFD) out += '\xB2';
        else if (c == 0x7F) out += 'I';
        else out += shown_byte(c);
        // This mode writes one byte for each byte read, so the columns of plots and charts stay
        // aligned.
        break;
      case 1:
        // These characters only need a backslash in front: "5%" gets one before the percent sign.
        // Tilde, caret and backslash would mean something else in that form and have their own
        // branches.
        if (std::string_view("#$%&_{}").find(ch) != std::string_view::npos) {
          out += '\\';
          out += ch;
        } else if (ch == '~') {
          // The empty braces end the command name, so a letter that follows is not read as part of
          // it and a blank is not swallowed.
          out += "\\textasciitilde{}";
        } else if (ch == '^') {
          out += "\\textasciicircum{}";
        } else if (ch == '<') {
          out += "$<$";
        } else if (ch == '>') {
          out += "$>$";
        } else if (ch == '\\') {
          // Written in math mode, since a doubled backslash would be a line break in LaTeX.
          out += "$\\backslash$";
        } else if (c == 0xB2 || c == 0xFD) {
          out += "$^2$";
        } else if (c == 0x7F) {
          out += 'I';
        } else {
          out += shown_byte(c);
        }
        break;
      default:
        // Again one byte for one byte, so the text keeps its length.
        out += c == 0xFD ? static_cast<char>(0xB2) : ch;
        break;
    }
  }
  return out;
}

}  // namespace korout
