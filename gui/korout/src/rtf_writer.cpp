/*
 * Renders a listing as RTF by overriding the hooks of Walker: short form methods wrap one piece of
 * text in control words, while the block methods turn a table that begins at line_ into RTF rows.
 * Listing text passes through rtf_escape and control words go to put() as they are. The blocks
 * share the current line line_ and move it with next_line() or row_ends(); a marker line that ends
 * a row loop stays in line_. A table row is written in a fixed order: row definition, right edges,
 * cells, then \row. matrix_block stores column_count_, which matrix_rows_block reads later as its
 * least width.
 */
#include "rtf_writer.h"

#include <algorithm>

namespace korout {
namespace {

// The group opened by "{\rtf1" stays open here and is closed by the last brace of end_document.
// Colours are picked by position in \colortbl, where the leading ";" is entry 0: \cf1 is black,
// \cf2 blue, \cf6 red, \cf9 dark blue. Inserting an entry before the end would recolour the forms
// below; \f3 to \f6 are likewise tied to the font table.
constexpr const char* kPreamble =
    "{\\rtf1\\ansi \\deff3\\deflang1033{\\fonttbl{\\f3\\fmodern\\fcharset0\\fprq1 Courier New;}\n"
    "{\\f4\\froman\\fcharset0\\fprq2 Times New Roman;}{\\f5\\fswiss\\fcharset0\\fprq2 Arial;}\n"
    "{\\f6\\fswiss\\fcharset0\\fprq2 Arial;}\n"
    "}{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green255\\blue255;\n"
    "\\red0\\green255\\blue0;\\red255\\green0\\blue255;\\red255\\green0\\blue0;\n"
    "\\red255\\green255\\blue0;\\red255\\green255\\blue255;\\red0\\green0\\blue128;\n"
    "\\red0\\green128\\blue128;\\red0\\green128\\blue0;\\red128\\green0\\blue128;\n"
    "\\red128\\green0\\blue0;\\red128\\green128\\blue0;\\red128\\green128\\blue128;\n"
    "\\red192\\green192\\blue192;}\n"
    "\\margl1440\\margr720\\margt720\\margb720\n";

// \trowd clears the previous row's definition, so the cell edges have to be given again after it
// for each row. The left shift of 70 twips offsets the 70 twip gap, which puts cell text level
// with the ordinary margin.
constexpr const char* kRowStart = "\\trowd\\trgaph70\\trleft-70\n";

// A bar of a chart: every character drawn as the report's bar sign (0x7F, see rtf_escape).
std::string bar(const std::string& text) { return std::string(text.size(), '\x7F'); }

// Callers ask for cells by index without comparing it with the row's size, as iteration_head does
// with its fixed five, so bounds handling rests with cell_at. The result is a reference and must
// not outlive the row it came from.
const std::string& cell(const Cells& c, std::size_t i) { return cell_at(c, i); }

}  // namespace

// Works byte by byte and does not decode multi-byte characters. For example, "a{b" becomes "a\{b".
// It is meant for listing text only: a control word passed through it would have its backslash
// doubled and would print as text.
std::string rtf_escape(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The unsigned copy makes bytes from 0x80 up compare as 128 to 255; with a signed char they
    // would be negative, fall into the control character branch and turn into blanks.
    auto c = static_cast<unsigned char>(ch);
    // The replacement comes before the branches, so 0xFD leaves through the high byte branch as
    // \'b2: hex[11] is 'b' and hex[2] is '2'.
    if (c == 0xFD) c = 0xB2;
    if (ch == '\\' || ch == '{' || ch == '}') {
      out += '\\';
      out += ch;
    } else if (c == 0x7F) {
      // Needs a branch of its own, since 0x7F lies below 0x80 and would otherwise be copied out
      // raw.
      out += "\\u8962?";  // the bar of a chart (a house sign), '?' where it cannot be shown
    } else if (c < 0x20 && ch != '\t') {
      // Line breaks and other control characters turn into one blank, which keeps the text on its
      // own RTF paragraph; a tab falls through and is copied.
      out += ' ';
    } else if (c >= 0x80) {
      out += "\\'";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// --- forms

void RtfWriter::begin_document() { put(kPreamble); }

// The final brace ends the document group opened in kPreamble, so nothing may be written after it.
void RtfWriter::end_document() { put("\\pard\\plain\\cf1\\f3\\fs20}"); }

// Modes 1 and 3 give a paragraph break; other values write nothing.
void RtfWriter::blank_mark(int mode) {
  if (mode == 1 || mode == 3) put("\\par\n");
}

void RtfWriter::date_form(const std::string& text) { put("\\par\n\\f3\\fs20\\cf1 \n " + rtf_escape(text) + " \\par\n"); }

void RtfWriter::time_form(const std::string& text) { put("\\f3\\fs20\\cf1 \n " + rtf_escape(text) + " \\par\n"); }

void RtfWriter::banner_form(const std::string& text) { put("\\pard\\plain\\f3\\fs20\\b\\cf6\n " + rtf_escape(text)); }

void RtfWriter::by_form(const std::string& text) { put("\\pard\\plain\\par\\n\\fs20\\cf1 " + rtf_escape(text)); }

void RtfWriter::authors_form() {
  put(" \n\\par\\f3\\fs20\\cf2\n");
  put("\\tab\\tab\\tab the {\\cf2 StatSuite} \\cf1 project\\cf2");
  put("\n\\par\n");
}

// The first line sets font and colour, and the lines after it inherit them. The loop leaves the
// marker line that ends the section in line_ for the caller.
void RtfWriter::publisher_section() {
  put("\\par\\f3\\fs20\\cf1 \n " + rtf_escape(trimmed(line_)) + " \\par\n");
  next_line();
  while (!is_marker_line(line_)) {
    put(" " + rtf_escape(trimmed(line_)) + " \\par\n");
    next_line();
  }
  put("\\pard\\par \n");
}

void RtfWriter::group_heading(const std::string& text) {
  put("\\pard\\par\\par{\\b\\i\\ul\\f4\\fs20\\cf9 " + rtf_escape(text) + "}\\par");
}

// \fs counts half-points: a first heading is 14 pt, a continued one 12 pt. \plain inside the group
// drops the bold type for "(continued)", and the closing brace brings back the formatting from
// before the heading. The index is not used.
void RtfWriter::heading(int, const std::string& text, bool is_continued) {
  if (is_continued)
    put("\\pard\\par\\par{\\b\\f6\\fs24\\cf2 " + rtf_escape(text) + " \\plain\\f3\\fs20\\cf1  (continued)}\n");
  else
    put("\\pard\\par\\par{\\b\\f6\\fs28\\cf2 " + rtf_escape(text) + "}\n");
}

// Both forms are 10 pt, so only the "(continued)" suffix tells a repeated sub-heading from the
// first.
void RtfWriter::sub_heading(int, const std::string& text, bool is_continued) {
  if (is_continued)
    put("\\pard\\par\\par{\\b\\f6\\fs20\\cf1 " + rtf_escape(text) + " \\plain\\f3\\fs20  (continued)}\n");
  else
    put("\\pard\\par\\par{\\b\\f6\\fs20\\cf1 " + rtf_escape(text) + "}");
}

// Opens a group that note_end closes; the note_line calls in between inherit its blue colour. The
// calls must come in pairs, or the document's braces no longer balance and the colour runs on.
void RtfWriter::note_begin(const std::string& text) { put("\\pard\\par\\par{\\cf2\\f3\\fs20 " + rtf_escape(text) + " \\par \n"); }

void RtfWriter::note_line(const std::string& text) { put(rtf_escape(text) + " \\par\n"); }

void RtfWriter::note_end() { put("}\n"); }

// \b is switched on just before the name and cleared by the \plain that follows it, so only the
// name is bold. input_echo changes nothing but a blank before the line break.
void RtfWriter::echo_heading(const std::string& label, const std::string& name, bool input_echo) {
  put("\\pard\\par\n\\f3\\fs20\\cf1 " + rtf_escape(label) + " \\b ");
  put(rtf_escape(name));
  put(input_echo ? "\\pard\\par\\plain\\f3\\fs20 \n" : "\\pard\\par\\plain\\f3\\fs20\n");
}

void RtfWriter::echo_line(const std::string& text) { put("\\par " + rtf_escape(text) + "\n"); }

// Writes no paragraph mark, so successive pieces run together on one line until
// echo_paragraph_end; echo_line, by contrast, starts a new paragraph itself.
void RtfWriter::echo_text(const std::string& text) { put(rtf_escape(text)); }

void RtfWriter::echo_paragraph_end() { put("\\par\n"); }

void RtfWriter::copy_line(const std::string& text) { put("\\par " + rtf_escape(text) + " \n"); }

// The end of an echo leaves no trace in the RTF, so the override is empty.
void RtfWriter::end_of_echo_mark() {}

void RtfWriter::qplot_line(const std::string& text) { put(rtf_escape(text) + "\\par \n"); }

void RtfWriter::iteration_head(const std::string& heads) {
  // the report's own column heads
  Cells w;
  split_words(heads, w);
  put("\\pard\\par\\trowd\\trgaph70\\trleft-70\n\\cellx1000\\cellx2000\\cellx4500\\cellx7000\\cellx9500 "
      "\\intbl\n\\pard\\qr\\intbl{\\b\\f5\\fs20\\cf6 ");
  // Five cells go out whatever the number of words, to match the five \cellx edges declared above.
  // iterations_block uses the same edges, which lines its values up under these heads.
  for (std::size_t i = 0; i < 5; ++i) put(rtf_escape(cell(w, i)) + "\\cell ");
  put("}\\intbl\\row\n");
}

void RtfWriter::iteration_end() { put("\\pard\\par \n"); }

void RtfWriter::probit_heading(const std::string& label, const std::string& variable) {
  put("\\pard\\par\\par{\\b\\f5\\fs20\\cf1 " + rtf_escape(label) + " ");
  put("\\cf6 " + rtf_escape(variable) + "}\n\\par\\f5\\fs20\n");
}

void RtfWriter::imputation_heading(const std::string& label, const std::string& rest) {
  put("\\pard\\par\\b\\f5\\fs20\\cf1 " + rtf_escape(label) + "\\cf6 " + rtf_escape(rest) +
      " \\plain\\f3\\fs20\\ql ");
  put("\\pard\\par\\f3\\fs20 \n");
}

void RtfWriter::correlations_line(const std::string& text) { put("\\par " + rtf_escape(text) + "\n"); }

// --- blocks

void RtfWriter::row_start() { put(kRowStart); }

// The number is the cell's right edge, measured from the left margin in twips (1440 to the inch),
// not its width. Edges of a row therefore have to be given in rising order.
void RtfWriter::cellx(int twips) { put("\\cellx" + std::to_string(twips)); }

// The range is half open: from 1 to 10 writes nine cells. before and after go out raw, so they may
// hold control words; only the cell text is escaped.
void RtfWriter::cells(const Cells& c, std::size_t from, std::size_t to, const char* before,
                      const char* after) {
  for (std::size_t i = from; i < to; ++i) put(before + rtf_escape(cell(c, i)) + after);
}

// Writes cells only. The caller declares the matching edges beforehand and ends the row
// afterwards.
void RtfWriter::title_cells(std::initializer_list<std::pair<std::size_t, std::size_t>> spans) {
  for (const auto& [from, to] : spans) put(" " + rtf_escape(piece(line_, from, to)) + " \\cell");
}

// True means stop: either there is no further line or, when asked for, the new line is a marker.
// The read comes first and replaces line_, so a row must be written before this is called.
bool RtfWriter::row_ends(bool stop_at_marker) {
  if (!read_following()) return true;
  return stop_at_marker && is_marker_line(line_);
}

void RtfWriter::note_lines() { note_block(); }

// The message goes into the document itself, so a block of unknown style is visible to the reader.
// No line is consumed here.
int RtfWriter::unknown_block() {
  put("\n\\pard\\par ErrRTF: Unknown Block Style !");
  return 999;
}

// Returns how many lines were written, a note block counting as one. A result of 0 means that
// line_ was already a section line and was not consumed; probit_block relies on this to know when
// it must step on by itself.
int RtfWriter::text_block(int style) {
  const bool trim = style == kLines;
  put("\\pard\\par\\f3\\fs20 \n");
  int written = 0;
  for (;;) {
    if (is_section_line(line_)) return written;
    if (is_note_line(line_)) {
      note_lines();
      return written + 1;
    }
    // Only kLines trims; other styles keep the leading blanks, which hold the listing's alignment
    // in the fixed-pitch font.
    put(rtf_escape(trim ? trimmed(line_) : line_) + " \\par \n");
    ++written;
    if (!read_following()) return written;
  }
}

// Starts with line_ on the column heads. The first data row is read before anything is written,
// because it decides whether the table has a label column; it is then written ahead of the loop
// that handles the remaining rows.
int RtfWriter::matrix_block() {
  Cells head, row;
  // The lower limit of 1 keeps count - 1 from going negative before it is converted to an unsigned
  // size below.
  const int count = std::max(1, split_row(line_, head, 11, kMatrix));
  column_count_ = static_cast<unsigned>(count);
  // the value columns are the non-blank head cells after the label
  Cells names;
  // Blank head cells are dropped, so names is indexed from 0 by value column and not by the
  // position in head.
  for (std::size_t i = 1; i < head.size(); ++i)
    if (!head[i].empty()) names.push_back(head[i]);
  next_line();
  if (is_rule_line(line_)) next_line();  // the rule under the column heads
  split_row(line_, row, 11, kMatrix);
  // Decided once, from the first data row, for the whole table. A later row with an empty label
  // still gets its label cell, so its values stay in their columns.
  const bool labelled = !cell(row, 0).empty();
  // count includes the label cell. With count 4 there are 3 value columns with edges 1450, 2900
  // and 4350, and a labelled table adds a fourth edge at 4 * 1450 = 5800.
  const std::size_t columns = static_cast<std::size_t>(count - 1);
  auto boundaries = [&] {
    for (std::size_t k = 1; k <= columns; ++k) cellx(static_cast<int>(k) * 1450);
  };

  put("\\pard\\par\n");
  row_start();
  boundaries();
  if (labelled) cellx(count * 1450);
  put(" \\intbl\n \\fs20\\qr\\b\\f5\\cf6 ");
  if (labelled) put("   \\cell");
  if (columns == 0) put(" \\intbl \\row\n");
  for (std::size_t i = 0; i < columns; ++i) {
    if (i + 1 < columns) put("  " + rtf_escape(cell(names, i)) + " \\cell");
    else put(" " + rtf_escape(cell(names, i)) + " \\cell \\intbl \\row\n");
  }

  auto values = [&] {
    put("\\plain\\fs20\\qr");
    // The loop stops before the last value, whose \cell is written together with the end of the
    // row. That \cell goes out even for an empty value, so a row with 3 value columns has 3 value
    // cells.
    for (std::size_t i = 1; i < columns; ++i) {
      const std::string& v = cell(row, i);
      put(v.empty() ? std::string(" \\cell") : " " + rtf_escape(v) + " \\cell");
    }
    if (columns > 0 && !cell(row, columns).empty()) put(" " + rtf_escape(cell(row, columns)) + " ");
    put("\\cell \\intbl \\row\n");
  };

  row_start();
  boundaries();
  if (labelled) cellx(count * 1450);
  put(" \\intbl\n");
  if (labelled) put("\\fs20\\ql\\b\\f5\\cf6 " + rtf_escape(cell(row, 0)) + " \\cell");
  values();
  while (!row_ends(true)) {
    split_row(line_, row, 11, kMatrix);
    row_start();
    boundaries();
    if (labelled) {
      cellx(count * 1450);
      put(" \\intbl\n\\fs20\\b\\f5\\cf6\\ql");
      put(cell(row, 0).empty() ? std::string("  ") : " " + rtf_escape(cell(row, 0)) + " ");
      put(" \\cell");
    } else {
      put(" \\intbl\n");
    }
    values();
  }
  put("\\pard \n");
  return count;
}

// Writes rows without heads, beginning with the one already in line_, and returns the stored
// column count even if some rows were wider.
int RtfWriter::matrix_rows_block() {
  Cells row;
  do {
    // Each row gets its own width. With column_count_ 4 and a row of 6 cells, values is max(3, 5)
    // = 5 and six edges are declared, the last at 8700. The tests against 0 stop the unsigned
    // subtractions from wrapping.
    split_row(line_, row, 11, kMatrixRows);
    // every word is kept: the row widens past the matrix's columns when it must
    const std::size_t values = std::max<std::size_t>(column_count_ > 0 ? column_count_ - 1 : 0,
                                                     row.size() > 0 ? row.size() - 1 : 0);
    row_start();
    for (std::size_t k = 1; k <= values + 1; ++k) cellx(static_cast<int>(k) * 1450);
    put("\\pard\\intbl\n{\\b\\f5\\cf6");
    put(cell(row, 0).empty() ? std::string("   ") : " " + rtf_escape(cell(row, 0)) + " ");
    put(" \\cell }\\pard\\qr\\intbl{\\fs20");
    for (std::size_t i = 1; i < values; ++i) {
      const std::string& v = cell(row, i);
      put(v.empty() ? std::string(" ") : " " + rtf_escape(v));
      put(" \\cell");
    }
    const std::string& last = cell(row, values);
    // With values equal to 0, last refers to the label, which has already been written, so a blank
    // is put out instead of repeating it.
    put(values == 0 || last.empty() ? std::string(" ") : " " + rtf_escape(last) + " ");
    put("\\cell }\\pard\\intbl\\row\n");
  } while (!row_ends(true));
  return static_cast<int>(column_count_);
}

int RtfWriter::iterations_block() {
  Cells words;
  bool first = true;
  do {
    split_words(trimmed(line_), words);
    put("\\trowd\\trgaph70\\trleft-70\n\\cellx1000\\cellx2000\\cellx4500\\cellx7000\\cellx9500\\intbl\n"
        "\\f5\\fs20\\qr\\b\\cf1 ");
    // Rows after the first begin with an empty cell, which moves their first word into the second
    // column; the first row starts in the first column.
    if (!first) put(" \\cell\\plain\\fs20\\qr");
    for (std::size_t i = 0; i < words.size(); ++i)
      put(" " + rtf_escape(words[i]) + (i == 0 ? "\\cell\\plain\\fs20\\qr" : "\\cell"));
    put("\\intbl \\row\n");
    first = false;
  } while (!row_ends(true));
  return 0;
}

// The line in line_ on entry is not printed, because the loop reads before it writes. It ends at a
// section line, at a note, which it writes itself, or at the end of input.
int RtfWriter::ranked_block() {
  put("\\pard\\par\\par\n");
  while (read_following()) {
    if (is_section_line(line_)) break;
    if (is_note_line(line_)) {
      note_lines();
      break;
    }
    put("\\trowd\\trgaph70\\trleft-70\n\\cellx1800\\cellx3300\\cellx4000\\cellx5500\\cellx7000 \\intbl\n");
    // Fields are cut by character position (1-13, 14-22, 23-26, 27-35, and from 36 on), not by
    // words, so an empty field does not shift the ones after it.
    put("\\plain\\f5\\fs20\\ql " + rtf_escape(piece(line_, 1, 13)) + " \\cell");
    put("\\qr\\f5\\fs20\\cf6\\b " + rtf_escape(piece(line_, 14, 22)) + " \\cell \\plain\\fs20\\qr");
    put(" " + rtf_escape(piece(line_, 23, 26)) + " \\cell ");
    put("\\f5\\fs20\\cf6\\b " + rtf_escape(piece(line_, 27, 35)) + " \\cell \\plain\\fs20\\b\\qr");
    put(" " + rtf_escape(piece(line_, 36)) + "\\cell \\intbl \\row\n");
  }
  put("\\pard\\par");
  return 0;
}

// Heads are cut by position from the line on entry, while rows are split into words. The fourth
// word is the bar: only its length counts, so a word of five characters becomes five house signs
// in 8 pt.
int RtfWriter::ordinal_block() {
  put("\\pard\\par\\par\n\\trowd\\trgaph70\\trleft-70\n\\cellx1300\\cellx2300\\cellx3300\\cellx10500\\intbl\n"
      "\\qr\\f5\\fs20\\cf6\\b " +
      rtf_escape(piece(line_, 1, 9)) + " \\cell \\cf1 " + rtf_escape(piece(line_, 10, 19)) + " \\cell " +
      rtf_escape(piece(line_, 20, 30)) + "\\cell\\qc " + rtf_escape(piece(line_, 31, 40)) +
      "\\cell \\intbl \\row\n");  // the report's own column heads
  Cells w;
  while (!row_ends(true)) {
    split_words(line_, w);
    put("\\trowd\\trgaph70\\trleft-70\n\\cellx1300\\cellx2300\\cellx3300\\cellx10500\\intbl\n"
        "\\qr\\f5\\fs20\\cf1\\b " + rtf_escape(cell(w, 0)) + " \\cell \\plain\\fs20 " + rtf_escape(cell(w, 1)) +
        " \\cell " + rtf_escape(cell(w, 2)) + " \\cell \\ql\\fs16 " + rtf_escape(bar(cell(w, 3))) +
        " \\cell \\intbl \\row\n");
  }
  put("\\pard\\par");
  return 0;
}

int RtfWriter::thresholds_block() {
  put("\\pard\\par\\par\n");
  // Steps over the line on entry; the first threshold row is the one after it.
  next_line();
  do {
    put("\\b\\fs20\\f5\\cf6\\ql " + rtf_escape(piece(line_, 1, 9)) + " \\plain\\fs20\\tab ");
    put(rtf_escape(piece(line_, 10)) + " \\par\n");
  } while (!row_ends(true));
  return 0;
}

int RtfWriter::count_block() {
  put("\\pard\\par\\par");
  Cells c;
  // The style text ends inside an open group, which the "}" after the cells closes; a new style
  // has to keep that brace. Three cells give edges 1300, 2600 and 3900.
  auto row = [&](const char* style) {
    const int n = std::max(0, split_row(line_, c, 10, kCountTable));
    row_start();
    for (int k = 1; k <= n; ++k) cellx(1300 * k);
    put(style);
    cells(c, 0, static_cast<std::size_t>(n), "", " \\cell ");
    put("}\\pard \\intbl \\row\n");
  };
  next_line();
  row("\\pard\\plain\\intbl\n\\fs20\\qr{\\b\\f5\\cf6 ");
  // The first read passes over the line between heads and counts, the second fetches the counts.
  next_line();
  next_line();
  row("\\pard\\plain\\intbl\n\\fs20\\qr{\\f3\\cf1 ");
  return 0;
}

int RtfWriter::univariate_summary_block() {
  Cells c;
  next_line();
  // The same ten widths, 88 characters in all, cut heads and rows, so a blank statistic stays an
  // empty cell and does not pull its neighbours to the left.
  split_fixed({9, 9, 10, 10, 10, 10, 9, 6, 9, 6}, line_, c);
  put("\\pard\\par\\par\n\\trowd\\trgaph70\\trleft-70\n\\cellx1350\\cellx2350\\cellx3400\\cellx4450\\cellx5750"
      "\\cellx7000\\cellx8250\\cellx9000\\cellx10250\\cellx11000\\intbl\n\\qr\\f5\\fs20\\b");
  cells(c, 0, 10, " ", " \\cell");
  put(" \\intbl \\row\n");
  next_line();  // the rule under the heads
  while (!row_ends(true)) {
    split_fixed({9, 9, 10, 10, 10, 10, 9, 6, 9, 6}, line_, c);
    put("\\trowd\\trgaph70\\trleft-70\n\\cellx1350\\cellx2350\\cellx3350\\cellx4450\\cellx5750\\cellx7000"
        "\\cellx8250\\cellx9000\\cellx10250\\cellx11000\\intbl\n\\cf6\\f5\\fs20\\b " +
        rtf_escape(cell(c, 0)) + " \\cell \\plain\\cf1\\fs20");
    cells(c, 1, 10, " ", " \\cell");
    put(" \\intbl \\row\n");
  }
  put("\\pard\\par");
  return 0;
}

int RtfWriter::homogeneity_block() {
  Cells c;
  next_line();
  split_fixed({9, 4, 9, 9, 5, 8}, line_, c);
  put("\\pard\\par\\par\n\\trowd\\trgaph70\\trleft-70\n\\cellx1500\\cellx2000\\cellx3500\\cellx5000\\cellx5500"
      "\\cellx7100\\intbl\n\\qr\\f5\\fs20\\b");
  cells(c, 0, 6, " ", " \\cell");
  put(" \\intbl \\row\n");
  // No line is skipped between heads and rows here, unlike in univariate_summary_block: the line
  // right after the heads is the first row.
  while (!row_ends(true)) {
    split_fixed({9, 4, 9, 9, 5, 8}, line_, c);
    put("\\trowd\\trgaph70\\trleft-70\n\\cellx1500\\cellx2000\\cellx3500\\cellx5000\\cellx5500\\cellx7100"
        "\\intbl\n\\f5\\qr\\cf6\\b " + rtf_escape(cell(c, 0)) + " \\cell \\plain\\fs20\\cf1 " +
        rtf_escape(cell(c, 1)) + " \\cell \\b\\f5\\cf6 " + rtf_escape(cell(c, 2)) + " \\cell\\plain\\fs20 " +
        rtf_escape(cell(c, 3)) + " \\cell " + rtf_escape(cell(c, 4)) + " \\cell " + rtf_escape(cell(c, 5)) +
        " \\cell \\intbl \\row\n");
  }
  put("\\pard\\par");
  return 0;
}

int RtfWriter::missing_distribution_block() {
  next_line();
  // Text standing before the table is written as a note first. The loop below then tests line_
  // itself, so it writes no rows if that line is still not a count row.
  if (!is_count_row(line_)) note_block(true);
  put("\\pard\\par\\par\n");
  Cells c;
  while (!is_marker_line(line_) && is_count_row(line_)) {
    split_row(line_, c, 0, kMissingDistribution);
    put("\\trowd\\trgaph70\\trleft-70\n\\cellx3000");
    // The label ends at 3000 and the values follow 1000 apart: a row of 4 cells has edges 3000,
    // 4000, 5000 and 6000.
    for (std::size_t j = 1; j < c.size(); ++j) cellx(4000 + 1000 * static_cast<int>(j - 1));
    put(" \\intbl\n\\b\\ql\\fs20\\f5 " + rtf_escape(cell(c, 0)) + " \\cell");
    put("\\plain\\qr\\fs20");
    cells(c, 1, c.size(), " ", " \\cell");
    put("\\cf1 \\intbl \\row\n");
    next_line();
  }
  return 0;
}

int RtfWriter::probit_block() {
  Cells w;
  std::string first = line_;
  const std::size_t colon = first.find(':');
  // With the colon blanked, a label joined to its first value by a colon splits into two words.
  // Only the first colon of the first line is treated this way.
  if (colon != std::string::npos) first[colon] = ' ';
  bool is_first = true;
  std::string text = first;
  for (;;) {
    split_words(text, w);
    const std::string label = is_first ? cell(w, 0) : std::string(" ");
    // Continuation lines carry no label, so their words count from 0 and the label cell holds a
    // blank. Values thus keep the same edges on both kinds of line: 2950, 4150, 5350 and so on.
    const std::size_t from = is_first ? 1 : 0;
    put("\\trowd\\trgaph70\\trleft-70\n\\cellx1500");
    for (std::size_t j = from; j < w.size(); ++j) cellx(2950 + 1200 * static_cast<int>(j - from));
    put("\\intbl\n{\\b\\ql\\fs20\\f5 " + rtf_escape(label) + " \\cell}\\pard\\qr\\intbl{\\plain\\fs20");
    cells(w, from, w.size(), " ", " \\cell");
    put("}\\pard\\intbl\\row\n");
    is_first = false;
    if (row_ends(true)) break;
    text = line_;
  }
  // A blank line after the table means that text follows; on other lines the block is done.
  if (!is_blank(line_)) return 0;
  put("\\pard\\par\\par\\f3  \n");
  next_line();
  while (!is_marker_line(line_)) {
    // A result of 0 means text_block consumed nothing, and without this step the loop would stay
    // on the same line forever.
    if (text_block(kPlain) == 0) next_line();
    advance_if_blank();
  }
  return 0;
}

int RtfWriter::bivariate_distribution_block() {
  const std::string titles = line_;
  if (!read_following()) return 0;
  // The spans come from the line below the titles and are used again for the sub-heads and the
  // data rows, so the whole table is cut at the same positions.
  const std::vector<ColumnSpan> spans = column_spans(line_);
  put("\n\\pard\\par\\par\\trowd\\trgaph70\\trleft-70\n\\cellx1400");
  next_line();
  Cells sub;
  std::vector<std::size_t> widths;
  split_spans(line_, spans, sub, &widths);
  int edge = 1400;
  Cells group_titles;
  for (std::size_t g = 0; g < spans.size(); ++g) {
    // A group title is as wide as its sub-columns at 600 twips apiece. With widths 3 and 2 the
    // group edges are 3200 and 4400, which match the third and fifth sub-column edges from row()
    // below. A group without sub-columns counts as one, so the edges keep rising.
    edge += 600 * static_cast<int>(std::max<std::size_t>(1, widths[g]));
    cellx(edge);
    group_titles.push_back(piece(titles, spans[g].from + 1, spans[g].to));
  }
  put("\\pard\\plain\\intbl\n\\fs20\\qr{\\b\\f5\\cf6   \\cell");
  cells(group_titles, 0, group_titles.size(), " ", " \\cell");
  put("}\\pard\\intbl\\row\n");
  // Writes only the row definition and the opening style. The caller adds the label, closes the
  // group opened by the style, and ends the row.
  auto row = [&](const Cells& c, const char* style) {
    put("\\trowd\\trgaph70\\trleft-70\n\\cellx1400");
    for (std::size_t j = 1; j < c.size(); ++j) cellx(2000 + 600 * static_cast<int>(j - 1));
    put(style);
  };
  row(sub, "\\pard\\intbl\n\\fs20\\qr{\\b\\f5\\cf6 ");
  put(rtf_escape(cell(sub, 0)) + " \\cell}\\pard\\qr\\intbl{\\b\\fs20\\cf2");
  cells(sub, 1, sub.size(), " ", " \\cell");
  put("}\\pard\\intbl\\row\n");
  next_line();  // the rule under the sub-heads
  Cells c;
  while (!row_ends(true)) {
    split_spans(line_, spans, c);
    row(c, "\\pard\\intbl\n\\fs20\\qr{\\b\\f5\\cf2 ");
    put(rtf_escape(cell(c, 0)) + " \\cell}\\pard\\qr\\intbl{\\cf1\\fs20");
    cells(c, 1, c.size(), " ", " \\cell");
    put("}\\pard\\intbl\\row\n");
  }
  return 0;
}

int RtfWriter::correlation_tests_block() {
  put("\\pard\\par\\trowd\\trgaph70\\trleft-70\n\\cellx5400\\cellx8600\\cellx11000\\intbl\n"
      "\\f5\\fs20\\cf1\\b\\qr  \\cell " + rtf_escape(piece(line_, 1, 53)) + " \\cell " +
      rtf_escape(piece(line_, 54, 79)) + " \\cell \\intbl \\row\n");
  // Edges 5400, 8600 and 11000 repeat those of the title row, so the blank title cell covers
  // columns 1 to 4, the first title 5 to 7 and the second 8 and 9.
  static constexpr const char* kCells =
      "\\trowd\\trgaph70\\trleft-70\n\\cellx1500\\cellx2200\\cellx3700\\cellx5400\\cellx6500\\cellx7400"
      "\\cellx8600\\cellx9800\\cellx11000\\intbl\n";
  Cells c;
  next_line();
  split_fixed({9, 4, 9, 12, 10, 6, 8, 12, 9}, line_, c);
  put(kCells);
  cells(c, 0, 9, " ", " \\cell");
  put(" \\intbl \\row\n");
  next_line();  // skipped
  next_line();
  do {
    split_fixed({9, 4, 9, 12, 10, 6, 8, 12, 9}, line_, c);
    put(std::string(kCells) + "\\f5\\b\\cf6 " + rtf_escape(cell(c, 0)) + " \\cell\\cf1 " + rtf_escape(cell(c, 1)) +
        " \\cell\\cf6 " + rtf_escape(cell(c, 2)) + " \\cell\\plain\\fs20\\f3\\cf1");
    cells(c, 3, 9, " ", " \\cell");
    put(" \\intbl \\row\n");
  } while (!row_ends(true));
  return 0;
}

// The heads are fixed text, so the listing's own head line is read and dropped. line_ holds the
// variable name on entry.
int RtfWriter::histogram_block() {
  put("\\pard\\par\\plain\\f5\\fs20 variable: \\cf6\\b " + rtf_escape(piece(line_, 1, 9)) + " \\par\\cf1\n");
  put("\\pard\\par\\trowd\\trgaph70\\trleft-70\n\\cellx1500\\cellx3000\\cellx5500\\cellx11000\\intbl\n"
      "\\qr\\f5\\fs20\\b FREQUENCY\\cell PERCENTAGE\\cell LOWER CLASS LIMIT\\cell  \\cell \\intbl \\row\n");
  next_line();  // the listing's own column heads
  Cells w;
  while (!row_ends(true)) {
    split_words(line_, w);
    put("\\trowd\\trgaph70\\trleft-70\n\\cellx1500\\cellx3000\\cellx5500\\cellx11000\\intbl\n\\plain\\qr\\fs20");
    cells(w, 0, 3, " ", " \\cell");
    put("\\ql\\fs16");
    // A row with fewer than four words has no bar; blanks are written so that the fourth cell is
    // still there.
    put(w.size() > 3 ? " " + rtf_escape(bar(w[3])) + " " : std::string("   "));
    put("\\fs20\\cell \\intbl \\row\n");
  }
  return 0;
}

int RtfWriter::univariate_normality_block() {
  next_line();
  put("\\pard\\par\\par\n\\trowd\\trgaph70\\trleft-70\n\\cellx4500\\cellx7500\\cellx10500\\intbl\n"
      "\\qr\\f5\\fs20\\cf1\\b");
  // The first two spans follow the column widths used below: 9 + 8 + 8 = 25 and 25 + 10 + 8 = 43.
  // With seven edges 1500 apart, the titles cover three, two and two columns.
  title_cells({{1, 25}, {26, 43}, {44, 66}});
  put(" \\intbl \\row\n");
  Cells c;
  next_line();
  split_fixed({9, 8, 8, 10, 8, 13, 8}, line_, c);
  row_start();
  for (int k = 1500; k <= 10500; k += 1500) cellx(k);
  put("\\intbl\n\\cf1\\f5\\fs20\\b");
  cells(c, 0, 7, " ", " \\cell");
  put(" \\intbl \\row\n");
  next_line();
  do {
    split_fixed({9, 8, 8, 10, 8, 13, 8}, line_, c);
    row_start();
    for (int k = 1500; k <= 9000; k += 1500) cellx(k);
    cellx(10500);
    put("\\intbl\n\\cf6\\f5\\fs20\\qr\\b " + rtf_escape(cell(c, 0)) + " \\cell\\plain\\cf1\\fs20\\qr");
    cells(c, 1, 7, " ", " \\cell");
    put(" \\intbl \\row\n");
  } while (!row_ends(true));
  return 0;
}

int RtfWriter::multivariate_normality_block() {
  next_line();
  put("\\pard\\par\\par\n\\trowd\\trgaph70\\trleft-70\n\\cellx4500\\cellx9000\\cellx12000\\intbl\n"
      "\\qc\\f5\\fs20\\cf1\\b");
  title_cells({{1, 29}, {30, 56}, {57, 81}});
  put("\\cell \\intbl \\row\n");
  Cells c;
  next_line();
  split_fixed({11, 9, 8, 10, 9, 8, 16, 8}, line_, c);
  row_start();
  // Eight edges 1500 apart; those at 4500, 9000 and 12000 coincide with the title row, whose
  // titles cover three, three and two columns.
  for (int k = 1500; k <= 12000; k += 1500) put("\\qr\\cellx" + std::to_string(k));
  put("\\intbl\n\\cf1\\f5\\fs20\\b");
  cells(c, 0, 8, " ", " \\cell");
  put(" \\intbl \\row\n");
  next_line();  // the rule under the heads
  next_line();
  do {
    split_fixed({11, 9, 8, 10, 9, 8, 16, 8}, line_, c);
    row_start();
    for (int k = 1500; k <= 12000; k += 1500) cellx(k);
    put("\\intbl\n\\plain\\cf1\\fs20\\qr");
    cells(c, 0, 8, " ", " \\cell");
    put(" \\intbl \\row\n");
  } while (!row_ends(true));
  return 0;
}

int RtfWriter::regressions_block() {
  auto pieces = [](const std::string& text, std::size_t from, Cells& out) {
    // Cuts fields of nine characters until the text ends or the row is full; the label already in
    // out counts towards kRowCells. A 40 character line cut from 14 gives 14-22, 23-31 and 32-40.
    for (std::size_t p = from; p <= text.size() && out.size() < kRowCells; p += 9) out.push_back(piece(text, p, p + 8));
  };
  Cells head{piece(line_, 1, 9)};
  pieces(line_, 14, head);
  put("\\pard\\par\\trowd\\trgaph70\\trleft-70\n");
  for (std::size_t k = 1; k <= head.size(); ++k) cellx(1450 * static_cast<int>(k));
  put("\\intbl\n\\ql\\cf6\\f5\\fs20\\b " + rtf_escape(head[0]) + "  on \\cell\\cf6\\b\\qr");
  cells(head, 1, head.size(), " ", " \\cell");
  put(" \\intbl \\row\n");
  // Exactly three lines follow the heads. Their label takes 12 characters and the values start at
  // 13, one position earlier than in the head line.
  for (int r = 0; r < 3; ++r) {
    next_line();
    Cells c{piece(line_, 1, 12)};
    pieces(line_, 13, c);
    row_start();
    for (std::size_t k = 1; k <= c.size(); ++k) cellx(1450 * static_cast<int>(k));
    put("\\intbl\n\\ql\\cf1\\f5\\fs20\\b " + rtf_escape(c[0]) + " \\cell\\plain\\fs20\\qr");
    cells(c, 1, c.size(), " ", " \\cell");
    put(" \\intbl \\row\n");
  }
  regression_notes(1);
  return 0;
}

int RtfWriter::bivariate_summary_block() {
  put("\n\\pard\\par\\par\\plain\\f5\\fs20\\cf6\\b " + rtf_escape(piece(line_, 1, 9)) + " \\plain\\fs20\\b  " +
      rtf_escape(piece(line_, 10, 14)) + " \\plain\\f5\\fs20\\cf6\\b " + rtf_escape(piece(line_, 15, 22)) + " \n");
  Cells c;
  next_line();
  next_line();
  split_fixed({9, 25, 7, 20}, line_, c);
  put("\\pard\\par\\trowd\\trgaph70\\trleft-70\n\\cellx1400\\cellx4500\\cellx5500\\cellx8500\\intbl\n"
      "\\f5\\fs20\\cf1\\b\\qr " + rtf_escape(cell(c, 0)) + " \\cell " + rtf_escape(cell(c, 1)) + " \\cell " +
      rtf_escape(cell(c, 2)) + " \\cell " + rtf_escape(cell(c, 3)) + " \\cell \\intbl \\row\n");
  next_line();
  next_line();
  do {
    // Rows are split into words, unlike the heads, which are cut by width and may therefore
    // contain blanks.
    split_words(line_, c);
    put("\\trowd\\trgaph70\\trleft-70\n\\cellx1400\\cellx4500\\cellx5500\\cellx8500\\intbl\n"
        "\\f5\\fs20\\cf2\\b " + rtf_escape(cell(c, 0)) + " \\cell\\plain\\fs20\\cf1\\f3");
    cells(c, 1, c.size(), " ", " \\cell");
    put("\\row\n");
  } while (!row_ends(true));
  return 0;
}

int RtfWriter::suggestion_block() {
  Cells c;
  next_line();
  split_fixed({9, 10, 24, 16}, line_, c);
  put("\\pard\\par\n\\par\n\\trowd\\trgaph70\\trleft-70\n\\cellx1500\\cellx3000\\cellx6500\\cellx9500\\intbl\n"
      "\\b\\f5\\fs20\\cf1\\qr");
  cells(c, 0, 4, " ", " \\cell");
  put(" \\intbl \\row\n");
  while (!row_ends(true)) {
    // When titles_.count is above 1 the last field is read 7 characters further, up to position 66
    // and not 59. The heads above keep the narrower width in both cases.
    if (titles_.count > 1) split_fixed({9, 10, 24, 23}, line_, c);
    else split_fixed({9, 10, 24, 16}, line_, c);
    put("\\trowd\\trgaph70\\trleft-70\n\\cellx1500\\cellx3000\\cellx6500\\cellx9500\\intbl\n");
    put("\\fs20\\qr\\b\\f5\\cf6 " + rtf_escape(cell(c, 0)) + " \\cell " + rtf_escape(cell(c, 1)) +
        " \\cell\\plain\\fs20\\qr " + rtf_escape(cell(c, 2)) + " \\cell " + rtf_escape(cell(c, 3)) +
        " \\cell \\intbl \\row\n");
  }
  return 0;
}

}  // namespace korout
