// Reading a listing line by line, marker matching, echo kinds and cell cutting: what the
// RTF, LaTeX and HTML writers share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korout {

inline constexpr std::size_t kLineMax = 511;     // longer listing lines are read in pieces
inline constexpr std::size_t kCellWidth = 24;    // characters kept of one cell
inline constexpr std::size_t kRowCells = 14;     // cells kept of one row
inline constexpr std::size_t kTitleSlots = 10;   // problem titles kept

inline constexpr int kNoMarker = 999;   // match result: no marker
inline constexpr int kTitleLine = 555;  // match result: a problem title

// The four ordered marker lists; a marker beginning with "#" matches a line that begins
// with the rest of it, any other marker a line equal to it.
struct ListingMarkers {
  std::vector<std::string> section;
  std::vector<std::string> matrix;
  std::vector<std::string> note;
  std::vector<std::string> nivostat;
};

const ListingMarkers& listing_markers();

// Problem titles of one listing and the group last met.
struct TitleTable {
  std::array<std::string, kTitleSlots> slot;
  unsigned count = 1;    // groups expected (title_count), at most kTitleSlots
  unsigned filled = 0;   // next free slot
  unsigned met = 0;      // group (slot + 1) of the title line matched last

  void set_count(unsigned n);
  // Stores `title` in the next free slot; a title beyond the last slot is dropped.
  void store(std::string title);
};

// Text helpers on work texts.
std::string& trim_blanks(std::string& text);
std::string trimmed(std::string_view text);
bool is_blank(std::string_view text);
std::string& collapse_blanks(std::string& text);
std::string& bars_to_blanks(std::string& text);
// The first nine characters of a trimmed line, trimmed again and in lower case.
std::string lower_head(std::string_view trimmed_line);
// Characters `from` to `to` (counting from 1, `to` included, clipped to the text), trimmed.
std::string piece(std::string_view text, std::size_t from, std::size_t to = std::string::npos);

// A line of UTF-8 text in the 8-bit form the writers handle, a byte a character (code points
// U+00A0 to U+00FF as their bytes, a chart bar as 0x7F, plot lines as '-', '|' and '+', others
// as '?'); false, and the line as it was, when it is not UTF-8.
bool utf8_to_8bit(std::string& line);

// Reads one line of at most kLineMax characters into `line` (line end and a trailing
// carriage return removed, a UTF-8 line in the 8-bit form); -1 at the end of input, 0 for a
// blank line, 1 otherwise.
int read_listing_line(std::FILE* in, std::string& line, bool trim);

bool marker_matches(std::string_view marker, std::string_view trimmed_line);
// Index of the first marker of `list` that matches the trimmed line, or kNoMarker.
int find_marker(std::string_view line, const std::vector<std::string>& list);
// Title slots first (kTitleLine, noting the group), then the list.
int match_marker(TitleTable& titles, std::string_view line, const std::vector<std::string>& list);
// As match_marker, comparing with title slot 0 only and without collapsing blanks.
int match_marker_plain(const TitleTable& titles, std::string_view line,
                       const std::vector<std::string>& list);

// Echo kinds of the command echo.
enum EchoKind : int {
  kEchoOther = 0,
  kEchoData = 2,
  kEchoObserved = 3,
  kEchoOutput = 4,
  kEchoEndOfProblem = 5,
  kEchoSampleSize = 7,
  kEchoGroup = 8,
  kEchoMatrixAnalyzed = 9,
  kEchoTitle = 10,
  kEchoOptions = 11,
  kEchoTitleIs = 12,
  kEchoSpssData = 13,
  kEchoSpss = 14,
};
int classify_echo_line(const TitleTable& titles, std::string_view line);

// Block styles; the numbers of the tables are the section indices that use them.
enum BlockStyle : int {
  kMatrix = 0,
  kLines = 1,
  kPlain = 2,
  kMatrixRows = 4,
  kIterations = 27,
  kRankedPositive = 29,
  kRankedNegative = 31,
  kOrdinalDistribution = 41,
  kThresholds = 42,
  kCountTable = 45,
  kUnivariateSummary = 46,
  kHomogeneity = 47,
  kMissingDistribution = 51,
  kProbit = 52,
  kBivariateFrequencies = 55,
  kCorrelationTests = 56,
  kHistogram = 57,
  kUnivariateNormality = 58,
  kMultivariateNormality = 59,
  kRegressions = 60,
  kBivariateSummary = 62,
  kBivariatePercentages = 65,
  kSuggestionThe = 71,
  kSuggestionAn = 72,
  kCountAfterImputation = 73,
  kOptions = 777,
};

using Cells = std::vector<std::string>;

// Cell i of a row, empty beyond its end.
const std::string& cell_at(const Cells& cells, std::size_t i);
// A line of dashes (the rule under column heads).
bool is_rule_line(std::string_view line);
// A word that is a number as a whole.
bool is_number(const std::string& word);

// Cuts a row into cells by style: 0 (a 9-character label, then `width`-character columns
// while more than width-1 characters remain), 4 (a 9-character label, then words), 45/73
// (`width`-character cells, the first always, further ones while `width` characters
// remain) and 51 (a 25-character label, then the words from character 27).  Returns the
// count (matrix styles: the label and each non-blank cell; 45/73: the non-blank cells),
// or -1 for another style.
int split_row(std::string_view line, Cells& cells, std::size_t width, int style);
// Pads the line to the sum of the widths and cuts one trimmed cell per width.
void split_fixed(std::initializer_list<int> widths, std::string_view line, Cells& cells);
// Words of the text (cut at blanks), one cell each; returns their number.
int split_words(std::string_view text, Cells& cells);

// Column groups of a bivariate table: each run of one repeated character of the rule line
// (after blanks) is the span [from, to) of a group.
struct ColumnSpan {
  std::size_t from;
  std::size_t to;
};
std::vector<ColumnSpan> column_spans(std::string_view rule);
// The label (characters 1 to 9), then the words of the line inside each span; `per_span`
// receives the number of words of each span.
void split_spans(std::string_view line, const std::vector<ColumnSpan>& spans, Cells& cells,
                 std::vector<std::size_t>* per_span = nullptr);

// Escapes: 0 LaTeX verbatim (the superscript two, 0xB2 or 0xFD, as 0xB2, which the document's
// preamble declares; a chart bar as "I"), 1 LaTeX text (the superscript two as "$^2$"), 2 HTML
// (0xFD becomes 0xB2).  The LaTeX modes write control characters as blanks and the bytes code
// page 1252 does not define as '?'.
std::string escape_text(int mode, std::string_view text);

}  // namespace korout
