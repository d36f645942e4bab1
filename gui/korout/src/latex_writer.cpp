/*
 * Turns the text lines of a statistics report into LaTeX source, one hook or block at a time. The
 * Walker base recognises what the current line_ is, and the overrides here read on from it and
 * put() the matching LaTeX. Groups and environments that stay open across calls go through open()
 * and close(), which keep their endings on the closers_ stack, and end_document() empties that
 * stack. The preamble must come first and is held back until a date or section line arrives. The
 * title page then stays open until a body section or the publisher lines end it.
 */
#include "latex_writer.h"

#include <algorithm>
#include <cstdlib>

namespace korout {
namespace {

// The report's bytes are code page 1252 text (Latin-1 for the reports written in UTF-8, see
// utf8_to_8bit): the input encoding says so, and the signs it gives only in mathematics (the
// superscripts, plus-minus, times, ...) are declared as the text signs the report shows.
constexpr const char* kPreamble =
    "% ------------ FOR A TWO-SIDED DOCUMENT, UNCOMMENT THE NEXT TWO LINES \n"
    "% \\documentclass[twoside]{report} \n% \\setlength{\\evensidemargin}{0in} \n"
    "% ------------  AND COMMENT (BEGIN WITH %) THE NEXT LINE \n\\documentclass{report}\n"
    "\\usepackage[T1]{fontenc}\n\\usepackage[ansinew]{inputenc}\n"
    "\\IfFileExists{lmodern.sty}{\\usepackage{lmodern}}{}\n"
    "\\DeclareInputText{172}{\\textlnot}\\DeclareInputText{177}{\\textpm}"
    "\\DeclareInputText{178}{\\texttwosuperior}\\DeclareInputText{179}{\\textthreesuperior}\n"
    "\\DeclareInputText{181}{\\textmu}\\DeclareInputText{185}{\\textonesuperior}"
    "\\DeclareInputText{215}{\\texttimes}\\DeclareInputText{247}{\\textdiv}\n"
    "\\setlength{\\topmargin}{-.5in}\n\\setlength{\\oddsidemargin}{0in}\n\\setlength{\\textwidth}{6.75in}\n"
    "\\setlength{\\textheight}{8.5in}\n\\begin{document}\n\\pagenumbering{roman}\n";
// Ending for tables closed with a double rule. LaTeX accepts \hline only straight after a row end,
// so the last row written before it has to finish with \\.
constexpr const char* kTabularEnd = "\\hline\n\\hline\n\\end{tabular}\n";

// Mode 1 is used for running text and table cells. Mode 0 is for text that lands inside \verb or a
// verbatim environment, where LaTeX commands would be printed as they stand.
std::string E(std::string_view text) { return escape_text(1, text); }

// A verbatim line: "**2" for the superscript two, and no line can end the environment.
std::string verbatim(std::string_view text) {
  std::string out = escape_text(0, text);
  // A blank goes in after the four characters of "\end", giving "\end {verbatim}", which the
  // environment prints instead of obeying. The search can resume at the same position because the
  // text there no longer matches.
  for (std::size_t p = out.find("\\end{verbatim}"); p != std::string::npos; p = out.find("\\end{verbatim}", p))
    out.insert(p + 4, " ");
  return out;
}

}  // namespace

// Sets one equation from up to three parts: the terms in \verb pieces, the "Error" part in math
// mode and the R² part in math mode. Either of the last two may be absent, and the lines that
// followed the equation in the report go underneath.
std::string latex_probit_equation(std::string_view line, const std::vector<std::string>& following) {
  const std::string text(line);
  const std::size_t error = text.find("Error");
  const std::size_t r2 = text.find("R\xB2");
  std::string out;
  // Valid only when r2 was found, since the loop starts there. "R² = 0.5" becomes "$R^2 = 0.5$"
  // and a line break.
  auto rest_from_r2 = [&] {
    std::string s = "$";
    for (std::size_t i = r2; i < text.size(); ++i) s += text[i] == '\xB2' ? std::string("^2") : std::string(1, text[i]);
    return s + "$\\\\\n";
  };
  auto lines_under = [&] {
    std::string s;
    for (const std::string& f : following) s += "\\verb+" + escape_text(0, f) + "+\\\\\n";
    return s;
  };
  // A line with R² but no "Error" has no terms to split, so it goes out whole from the R² on,
  // without the closing \break.
  if (r2 != std::string::npos && error == std::string::npos) return rest_from_r2() + lines_under();
  // Drops the " + " in front of "Error", as the math part writes its own plus. In "y = a + b +
  // Error" the word starts at 12, so the first 9 characters, "y = a + b", are kept. A position
  // below 3 leaves an empty equation.
  std::string equation = error == std::string::npos ? text : text.substr(0, error >= 3 ? error - 3 : 0);
  std::size_t start = 0;
  // Each piece runs up to and including its " +", so it needs ! as the \verb delimiter: a + would
  // end it early. "y = a + b" gives the piece "y = a +" and leaves " b" for the line after the
  // loop.
  for (std::size_t p = equation.find(" +"); p != std::string::npos; p = equation.find(" +", start)) {
    out += "\\verb!" + escape_text(0, equation.substr(start, p + 2 - start)) + "!";
    start = p + 2;
  }
  // The last " +" is a blank and the closing delimiter of \verb+, not a printed plus sign. The
  // printed one comes from the math part below.
  out += "\\verb+" + escape_text(0, equation.substr(start)) + " +";
  if (error == std::string::npos) {
    out += "\\\\\n";
  } else if (r2 == std::string::npos) {
    out += "$\\ +\\ " + text.substr(error) + "\\ \\ $\\\\\n";
  } else {
    // Leaves out the two characters before the R². With "Error" at 12 and R² at 30, 16 characters
    // are taken. When R² stands closer than that or earlier, the length becomes 0 instead of
    // wrapping round.
    const std::size_t stop = r2 >= error + 2 ? r2 - 2 : error;
    out += "$\\ +\\ " + text.substr(error, stop - error) + "\\ \\ $" + rest_from_r2();
  }
  return out + lines_under() + "\\break\n";
}

// --- state and forms

void LatexWriter::start() {
  default_mode_ = 0;
  skip_options_titles_ = true;
  note_before_matrix_ = true;
  continued_tables_ = true;
  suggestion_as_section_ = true;
  parameter_text_style_ = kPlain;
  output_number_ = 0;
  titles_.slot[0] = "#$%&~_^{}<>\\\xB2\xFD\xF7";
  next_line(0);
}

// The closer is written by the matching close(), last opened first, as LaTeX nesting demands. Code
// that leaves by an early return has to close what it opened, or later text stays inside the
// group.
void LatexWriter::open(const std::string& text, const char* closer) {
  put(text);
  closers_.push_back(closer);
}

void LatexWriter::close() {
  // A surplus close() writes nothing.
  if (closers_.empty()) return;
  put(closers_.back());
  closers_.pop_back();
}

// Left empty because the preamble waits for the first date or section line, see begin_preamble().
void LatexWriter::begin_document() {}

void LatexWriter::end_document() {
  while (!closers_.empty()) close();
  put("\\end{document}");
}

// Modes other than 0 and 1 write nothing for the blank line.
void LatexWriter::blank_mark(int mode) {
  if (mode == 0) put("\n");
  else if (mode == 1) put("\\par \n");
}

void LatexWriter::begin_preamble() {
  // Both date_form() and dispatch() may ask for the preamble, and only the first request writes
  // it.
  if (document_begun_) return;
  put(kPreamble);
  document_begun_ = true;
}

void LatexWriter::dispatch() {
  // reports without a date line at their head (nivostat7, DesignFit, the TRV engines) begin
  // their document before their first line
  if (!document_begun_ && section_match(line_) != 0) begin_preamble();
  // A marker outside the list belongs to the body. The title page has to be finished before the
  // base class handles the line, or the section would land inside the centred block.
  if (title_page_open_) {
    const int index = find_marker(line_, markers_.section);
    static const int kTitlePage[] = {0, 1, 2, 3, 4, 5, 30, 74, 76, 77, 78, 79, 80, 83, 84, 85, 86, 87, 93};
    if (std::find(std::begin(kTitlePage), std::end(kTitlePage), index) == std::end(kTitlePage)) close_title_page();
  }
  Walker::dispatch();
}

// Empties the whole closer stack, so it may only run while nothing but title page groups are open.
// The switch to arabic also restarts the page count at 1, after the roman pages of the front
// matter.
void LatexWriter::close_title_page() {
  while (!closers_.empty()) close();  // the centred block and the group of the title page
  put("\\pagebreak\n\\tableofcontents\n\\pagebreak\n\\pagenumbering{arabic}\n\\normalsize\n");
  title_page_open_ = false;
}

// Starts a new stamp, which time_form() extends and command_echo() prints in the chapter header.
// Output 1 opens the title page, and higher numbers only repeat the date as a centred line.
void LatexWriter::date_form(const std::string& text) {
  stamp_ = text + " ";
  if (output_number_ > 1) later_output_line(text);
  if (output_number_ == 1) {
    begin_preamble();
    engine_mode_ = 0;
    // The group stays open after the \hspace so that the time can follow on the same line.
    open("{\\samepage\n" + E(text) + " \\hspace{4.5in} ", "}");
    title_page_open_ = true;
  }
}

void LatexWriter::time_form(const std::string& text) {
  stamp_ += text + " ";
  // One open closer means only the date's group is there, so this is the first time line. It ends
  // the date line and starts the centred block. A further time line on the title page finds two
  // closers and is only added to the stamp.
  if (title_page_open_ && closers_.size() == 1)
    open(E(text) + "\n\\vspace{.1in}\n\\begin{center}\n", "\\end{center}\n");
  else if (!title_page_open_)
    later_output_line(text);
}

// The head of a later output of the listing (its date, time and banner), as the report shows it.
void LatexWriter::later_output_line(const std::string& text) { put("\\par{\\centering " + E(text) + " \\par}\n"); }

void LatexWriter::banner_form(const std::string& text) {
  if (title_page_open_) put("\\Large \\bf " + E(text) + " \\\\\n");
  else later_output_line(text);
}

void LatexWriter::by_form(const std::string&) {
  if (title_page_open_) put("\\vspace{.2in}\n\\large by \\\\\n\\bigskip\n");
}

void LatexWriter::authors_form() {
  if (!title_page_open_) return;
  put("{\\large \\bf the StatSuite project} \\\\\n");
  put("\\vspace{.3in}\n\\setlength{\\unitlength}{1in}\n\\begin{picture}(5,4)\n\\put(0,0){\\framebox(5,4)}\n"
      "\\put(.2,3.6){\\large\\tt Author:}\\put(1,3.57){\\line(1,0){3.8}}\n\\put(.2,3.25){\\large\\tt Subject:}\n"
      "\\put(1,3.24){\\line(1,0){3.8}}\n\\put(1,2.99){\\line(1,0){3.8}}\n\\put(1,2.74){\\line(1,0){3.8}}\n"
      "\\put(.2,2){\\large\\tt Notes:}\n\\end{picture}\\par\n\\bigskip\n");
}

void LatexWriter::publisher_section() {
  // the report's own lines (what it says of its engine), not a text of the converter's
  std::vector<std::string> lines;
  // The lines are read before the title page is checked, so the block is consumed even when
  // nothing of it is written.
  do {
    lines.push_back(E(trimmed(line_)));
  } while (read_following());
  if (!title_page_open_) return;
  put("\\vspace{.3in}\n{\\large ");
  // The last line gets the brace that ends the \large group in place of a line break.
  for (std::size_t i = 0; i < lines.size(); ++i) put(lines[i] + (i + 1 < lines.size() ? " \\\\\n" : "}\n"));
  close_title_page();
}

void LatexWriter::group_heading(const std::string& text) { put("\\subsection*{\\it " + E(text) + "}\n"); }

// Continued headings use the starred form, which takes no number and makes no entry in the table
// of contents.
void LatexWriter::heading(int, const std::string& text, bool is_continued) {
  if (is_continued) put("\\subsection*{\\ " + E(text) + " - \\normalsize \\it continued}\n");
  else put("\\section{\\ " + E(text) + "}\n");
}

void LatexWriter::sub_heading(int, const std::string& text, bool is_continued) {
  if (is_continued) put("\\subsection*{\\ \\large " + E(text) + " - \\normalsize \\it continued}\n");
  else put("\\subsection{\\ " + E(text) + "}\n");
}

// Leaves the argument of \subsubsection* open for the note lines. Its brace is not on the closer
// stack, so note_end() must follow before other output is written.
void LatexWriter::note_begin(const std::string& text) { put("\\subsubsection*{" + E(text) + " \\\\\n"); }

void LatexWriter::note_line(const std::string& text) { put(" " + E(text) + "  \\\\\n"); }

void LatexWriter::note_end() { put("}\n"); }

void LatexWriter::echo_heading(const std::string&, const std::string&, bool) {}

void LatexWriter::echo_line(const std::string& text) { put("\\par " + E(trimmed(text)) + " \n"); }

void LatexWriter::echo_text(const std::string& text) { put(E(text)); }

void LatexWriter::echo_paragraph_end() { put("\\par\n"); }

void LatexWriter::copy_line(const std::string& text) { echo_line(text); }

void LatexWriter::end_of_echo_mark() { put("\\par\\rule{6.6in}{.02in}\n\\tt\n"); }

void LatexWriter::qplot_line(const std::string& text) { put(verbatim(text) + " \n"); }

void LatexWriter::iteration_head(const std::string&) {}

void LatexWriter::iteration_end() {}

// Probit sections get their heading in probit_section(), and imputations get theirs in
// imputation_section().
void LatexWriter::probit_heading(const std::string&, const std::string&) {}

void LatexWriter::imputation_heading(const std::string&, const std::string&) {}

void LatexWriter::correlations_line(const std::string& text) {
  put("\\subsection*{\\large \\tt " + E(trimmed(text)) + "}\n");
}

void LatexWriter::captured_line(const std::string& line, bool) {
  // With a single title the line opens a chapter, using the header that command_echo() has
  // prepared. With more titles it is only echoed as a paragraph.
  if (titles_.count == 1) {
    const std::string t = E(trimmed(line));
    put("\\chapter{" + t + "} \n \\par " + chapter_header_ + " \n \\par\n\\rule{6.6in}{.02in}\n\\par " + t +
        " \\tt\n");
  } else {
    echo_line(line);
  }
}

void LatexWriter::galvir_title_line(const std::string& line) {
  const std::string first = E(trimmed(line));
  // The header grows with each title, so the chapter of a second title shows the first one as
  // well. command_echo() starts it afresh.
  chapter_header_ += "\\par " + first + "\n";
  put("\\chapter{" + first + "} \n \\par " + chapter_header_ + " \n \\par\n\\rule{6.6in}{.02in}\n\\par " + first +
      " \\par \\tt\n");
}

void LatexWriter::commands_copied() {
  put(galvir_ ? "\\rule{6.6in}{.02in}\n\\tt\n" : "\\rule{2.5in}{.005in}\n");
}

void LatexWriter::summary_copied(bool groups_line) {
  if (galvir_) return;
  put(groups_line ? "\\par\n\\rule{6.6in}{.02in}\n" : "\\rule{6.6in}{.02in}\n");
}

// Builds the chapter header from the stamp and the command line, the first 40 characters in italic
// and the rest in bold. The line is copied first because next_line() replaces it. Titles are
// captured afterwards, since their chapters print this header.
void LatexWriter::command_echo() {
  const std::string t = trimmed(line_);
  // a report without a date and time line has no stamp (and no line to end after it)
  chapter_header_ = "\\begin{flushright} \\it " + (stamp_.empty() ? std::string() : E(stamp_) + " \\\\\n") + E(t.substr(0, std::min<std::size_t>(40, t.size()))) +
                    "\\bf " + E(t.size() > 40 ? t.substr(40) : std::string()) + "\\end{flushright}\n\\par\n";
  next_line(1);
  if (engine_mode_ != 1) {
    titles_.count = 1;
    groups_known_ = false;
    capture_title();
    echo_by_kind();
    // The 1 set above is only a starting value, so filled and count are compared anew on each
    // pass. The loop ends once as many titles are filled as are counted.
    while (titles_.filled < titles_.count) {
      capture_title();
      echo_by_kind();
    }
    return;
  }
  galvir_echo_titles();
  copy_commands(kEchoOutput);
  put("\\rule{6.6in}{.02in}\n");
}

void LatexWriter::input_echo() {
  const std::string t = trimmed(line_);
  put("\\\\\n\\vspace{.04in}\n\\b " + E(t.substr(0, std::min<std::size_t>(20, t.size()))) + " ");
  put(" " + E(t.size() > 20 ? t.substr(20) : std::string()) + " \\\\\n");
  next_line();
  // A marker line here means the input has no title, and the stored one stays as it was. Otherwise
  // slot 0 may get a copy with its blanks collapsed, while the heading shows the line with its own
  // spacing.
  if (!is_marker_line(line_)) {
    std::string title = trimmed(line_);
    if (titles_.count < 2) collapse_blanks(title);
    titles_.slot[0] = title;
    group_heading(trimmed(line_));
    next_line();
  }
}

// Only notes the state. The tabular itself is opened by matrix_block(), which is the first to know
// the number of columns.
void LatexWriter::matrix_begin() { matrix_open_ = true; }

void LatexWriter::matrix_end() {
  if (tabular_open_) {
    // The stored closer is dropped unwritten because the ending depends on conditional_. The
    // matrix's closer therefore has to be on top of the stack here.
    closers_.pop_back();
    put(conditional_ ? "\\hline\n\\hline\\end{tabular}\n\\par\n\\par\n" : "\\hline\n\\end{tabular}\n\\par\n\\par\n");
  }
  tabular_open_ = false;
  matrix_open_ = false;
  conditional_ = false;
}

void LatexWriter::unmatched_line() {
  if (is_note_line(line_)) {
    note_block();
    return;
  }
  block(kPlain);
}

void LatexWriter::unhandled_heading() {
  put("{\n\\samepage\n\\tt \\begin{verbatim}\n");
  do {
    put(verbatim(line_) + " \n");
  } while (read_following());
  put("\\end{verbatim}\n}");
}

void LatexWriter::qplot_section() {
  open("{\\samepage\n", "}\n");
  heading(23, trimmed(line_), false);
  open("\\begin{verbatim}\n", "\\end{verbatim}");
  next_line(2);
  for (;;) {
    const int s = section_match(line_);
    // Marker 21 counts as part of the plot and is copied with it. Other markers end the section
    // and are left in line_ for the caller.
    if (s != kNoMarker && s != 21) break;
    put(verbatim(line_) + " \n");
    next_line(2);
  }
  close();
  close();
}

void LatexWriter::imputation_section() {
  put("\\section{Imputations}\n");
  // Consecutive imputation blocks share one section, each with its own subsection. "Imputations
  // for" fills columns 1 to 15, so the name is taken from column 16.
  while (find_marker(line_, markers_.section) == 66) {
    const std::string t = trimmed(line_);
    put("\\subsection{" + E("Imputations for") + " \\bf " + E(piece(t, 16)) + "}\n");
    open("{\\tt ", "}\n");
    while (read_following()) put(E(trimmed(line_)) + " \\\\\n");
    close();
    next_line();
  }
}

void LatexWriter::probit_section() {
  heading(52, trimmed(line_), false);
  open("{\n\\samepage\n", "}\n");
  next_line();
  if (!is_marker_line(line_)) {
    put("\\begin{verbatim}\n");
    do {
      put(verbatim(line_) + "\n");
    } while (read_following());
    put("\\end{verbatim}\n");
    next_line();
    // After the first block, copied verbatim, each block is one equation: its first line is the
    // equation and the rest are the lines under it. The equation is copied because
    // read_following() overwrites line_.
    while (!is_marker_line(line_)) {
      const std::string equation = line_;
      std::vector<std::string> under;
      while (read_following()) under.push_back(line_);
      put(latex_probit_equation(equation, under));
      next_line();
    }
  }
  close();
}

void LatexWriter::section(int index) {
  const std::string t = trimmed(line_);
  // Kept for blocks whose layout depends on the section, such as the column alignment in
  // bivariate_distribution_block().
  section_index_ = index;
  switch (index) {
    case 17: case 99: case 100: case 101: case 102:
      heading(index, t, false);
      open("{\\samepage\n", "}\n");
      blocks_until_marker(kLines);
      close();
      return;
    case 20: case 22: case 91: case 42:
      // The group opens before the heading, so \samepage holds heading and block together. In the
      // cases above, the heading stands outside the group.
      open("{\\samepage\n", "}\n");
      heading(index, t, false);
      next_line();
      block(kPlain);
      close();
      return;
    case 23:
      qplot_section();
      return;
    case 27:
      if (galvir_) break;
      heading(index, t, false);
      next_line();
      if (is_note_line(line_)) note_block();
      {
        Cells w;
        split_words(line_, w);
        open("\\begin{tabular}{ccccc}\n\\hline\n\\hline\n", "\\hline\n\\hline\n\\end{tabular}");
        for (std::size_t i = 0; i < std::min<std::size_t>(5, w.size()); ++i)
          put((i == 0 ? "\\bf " : " & \\bf ") + E(w[i]));
        put(" \\\\\n\\hline\n");
        // iterations_block() counts rows across calls, so the count is reset once per table here
        // and not in the block.
        iteration_rows_ = 0;
        blocks_until_marker(kIterations);
        close();
      }
      return;
    case 55: case 60: case 65:
      heading(index, t, false);
      put("\\subsection*{}\n");
      blocks_until_marker(index);
      return;
    case 52:
      probit_section();
      return;
    case 66:
      imputation_section();
      return;
    case 54:
      // Only sets the flag and leaves the work to the base class. matrix_end() reads it to choose
      // the table's ending, then clears it.
      conditional_ = true;
      break;
    case 38: case 53: case 61: case 82: case 90: case 93:
      unhandled_heading();
      return;
    default:
      break;
  }
  Walker::section(index);
}

// --- blocks

bool LatexWriter::row_ends() {
  if (!read_following()) return true;
  return is_marker_line(line_);
}

void LatexWriter::cells_row(const Cells& c, std::size_t from, std::size_t to, const char* first,
                            const char* other, const char* end) {
  // Covers the cells from `from` up to but not including `to`. `first` goes before the first cell
  // and `other` before each later one, so the separators belong in `other`. An empty range still
  // writes `end`.
  for (std::size_t i = from; i < to; ++i) put((i == from ? first : other) + E(cell_at(c, i)));
  put(end);
}

int LatexWriter::unknown_block() {
  put(" ErrRTF: Unknown Block Style ! \\\\\n");
  return 999;
}

int LatexWriter::text_block(int style) {
  std::vector<std::string> lines;
  do {
    lines.push_back(verbatim(style == kLines ? trimmed(line_) : line_));
  } while (read_following());
  // every line on the page: wider blocks in smaller type, and lines wider than the smallest
  // type holds carried on under themselves
  constexpr std::size_t kNormal = 90, kFootnote = 115, kScript = 130;
  // Widths are measured after escaping, on the text that will be printed. A widest line of 100
  // characters sets the whole block in \footnotesize.
  std::size_t widest = 0;
  for (const std::string& l : lines) widest = std::max(widest, l.size());
  const char* size = widest <= kNormal ? "" : widest <= kFootnote ? "\\footnotesize" : "\\scriptsize";
  std::vector<std::string> shown;
  for (const std::string& l : lines) {
    std::size_t at = 0;
    do {
      // A 300 character line becomes three: 130 characters, then 126 and 44 behind a four blank
      // indent that keeps them within the same 130. The do-while makes sure an empty line still
      // gives one line.
      shown.push_back((at == 0 ? std::string() : std::string("    ")) + l.substr(at, at == 0 ? kScript : kScript - 4));
      at += at == 0 ? kScript : kScript - 4;
    } while (at < l.size());
  }
  // a block that fits on a page is kept on one page; a longer one breaks where it must (kept
  // whole it would run off the page), and a page may end after every block
  constexpr std::size_t kLinesOfAPage = 40;
  put(std::string(shown.size() <= kLinesOfAPage ? "{\n\\samepage\n" : "{\n") + size + "\\tt \\begin{verbatim}\n");
  for (const std::string& l : shown) put(l + " \n");
  put("\\end{verbatim}\n}\\penalty0\n");
  // Counts the lines read from the report, not the wrapped ones, while the page test above uses
  // the wrapped ones.
  return static_cast<int>(lines.size());
}

int LatexWriter::matrix_block() {
  Cells head, r;
  // The count includes the label column, and at least 1 keeps the subtraction below from going
  // negative. It is stored for matrix_rows_block(), which sees no head line.
  const int count = std::max(1, split_row(line_, head, 11, kMatrix));
  column_count_ = static_cast<unsigned>(count);
  Cells names;
  // Empty head cells are dropped, so the names fill the columns from the left whatever cell they
  // were split into.
  for (std::size_t i = 1; i < head.size(); ++i)
    if (!head[i].empty()) names.push_back(head[i]);
  next_line(2);
  if (is_rule_line(line_)) next_line(2);
  split_row(line_, r, 11, kMatrix);
  const std::size_t columns = static_cast<std::size_t>(count - 1);
  // The first data row decides whether there is a label column. A count of 4 gives the layout
  // "lrrr" with labels and "rrr" without.
  matrix_labelled_ = !cell_at(r, 0).empty() || columns == 0;
  const std::string layout = (matrix_labelled_ ? "l" : "") + std::string(columns, 'r');
  // A further block of the same matrix goes on in the open tabular under a head of its own. The
  // layout stays that of the first block until matrix_end().
  if (!tabular_open_) {
    open("\\begin{tabular}{" + layout + "}\\hline\\hline\n", "\\hline\n\\end{tabular}\n\\par\n\\par\n");
    tabular_open_ = true;
  }
  if (matrix_labelled_) put(columns == 0 ? "\\ " : "\\  &");
  for (std::size_t i = 0; i < columns; ++i)
    put(" \\tt " + E(cell_at(names, i)) + (i + 1 < columns ? " &" : ""));
  put(" \\\\\n\\hline\n");
  do {
    split_row(line_, r, 11, kMatrix);
    if (matrix_labelled_) put(" \\tt " + E(cell_at(r, 0)) + (columns > 0 ? " &" : ""));
    for (std::size_t i = 1; i <= columns; ++i) {
      const std::string& v = cell_at(r, i);
      put(v.empty() ? std::string(i < columns ? " \\ &" : "\\ ") : " " + E(v) + (i < columns ? " &" : ""));
    }
    put("\\\\\n");
  } while (!row_ends());
  put("\\hline\n");
  return count;
}

// Continues a matrix without a new head, relying on the column count and label flag left by the
// last matrix_block() and on its tabular being open. A stored count of 0 gives rows without value
// cells.
int LatexWriter::matrix_rows_block() {
  Cells r;
  const std::size_t columns = column_count_ > 0 ? column_count_ - 1 : 0;
  do {
    split_row(line_, r, 11, kMatrix);
    if (matrix_labelled_) put(cell_at(r, 0).empty() ? std::string(" \\ ") : " \\tt " + E(cell_at(r, 0)));
    for (std::size_t i = 1; i <= columns; ++i) {
      const std::string& v = cell_at(r, i);
      if (i > 1 || matrix_labelled_) put(" &");
      put(v.empty() ? std::string(" \\ ") : " " + E(v));
    }
    put("\\\\\n");
  } while (!row_ends());
  put("\\hline\n");
  return static_cast<int>(column_count_);
}

int LatexWriter::iterations_block() {
  Cells w;
  bool first = true;
  do {
    split_words(line_, w);
    // The first row of a block fills all five columns. The rows after it begin with an empty cell,
    // so at most four words are taken.
    const std::size_t n = std::min<std::size_t>(first ? 5 : 4, w.size());
    if (!first) put("\\  &");
    for (std::size_t i = 0; i < n; ++i) put((i == 0 ? " " : "& ") + E(w[i]) + " ");
    put("\\\\\n");
    first = false;
    // A tabular cannot break across pages, so after 45 rows it is ended and a new one begun under
    // a continued heading. Both use five centred columns, and the closer already on the stack ends
    // the new one.
    if (++iteration_rows_ == 45) {
      put("\\hline\n\\hline\n\\end{tabular}\\subsection*{\\ Behavior under Minimization Iterations - \\normalsize "
          "\\it continued}\n\\begin{tabular}{ccccc}\n\\hline\n");
      iteration_rows_ = 0;
    }
  } while (!row_ends());
  return 0;
}

int LatexWriter::ranked_block() {
  open("\\par\n\\begin{tabular}{ccccr}\n\\hline\\hline", "\\hline\\hline\n\\end{tabular}\n");
  put("\n");
  // The line the block starts on is not written, as reading moves on first. The cells are then cut
  // at fixed columns.
  while (read_following()) {
    if (is_section_line(line_)) break;
    if (is_note_line(line_)) {
      // The note is set as a heading, which cannot stand inside a tabular, so the table is closed
      // first.
      close();
      note_block();
      return 0;
    }
    put(" " + E(piece(line_, 1, 13)) + " & \\large \\tt " + E(piece(line_, 14, 22)) + " & " +
        E(piece(line_, 23, 26)) + " & \\large \\tt " + E(piece(line_, 27, 35)) + " &\\tt " + E(piece(line_, 36)) +
        " \\\\\n");
  }
  close();
  return 0;
}

int LatexWriter::ordinal_block() {
  const std::string variable = piece(line_, 1, 9);
  open("\\subsection*{}\\begin{tabular}{ccrl}\n\\hline\n\\hline\n\\tt " + E(variable), kTabularEnd);
  // Pads short names in the head cell: a name of 3 characters gets 6 blanks, one of 7 gets 2.
  if (!variable.empty() && variable.size() < 8)
    for (std::size_t i = 0; i < 9 - variable.size(); ++i) put("\\ ");
  put(" & \\bf " + E(piece(line_, 10, 19)) + " & \\bf " + E(piece(line_, 20, 30)) + " & \\bf " +
      E(piece(line_, 31, 40)) + " \\\\\n\\hline\n");  // the report's three column heads
  Cells w;
  while (!row_ends()) {
    split_words(line_, w);
    put(" " + E(cell_at(w, 0)) + " & " + E(cell_at(w, 1)) + " & " + E(cell_at(w, 2)) + " & " + std::string(cell_at(w, 3).size(), 'I') +
        " \\\\\n");
  }
  close();
  return 0;
}

int LatexWriter::count_block() {
  Cells c;
  next_line(2);
  // The head line fixes the column count for the layout and for both rows. The minimum of 1 keeps
  // the layout from being empty.
  int n = std::max(1, split_row(line_, c, 10, kCountTable));
  open("\\begin{tabular}{" + std::string(static_cast<std::size_t>(n), 'c') + "}\n\\hline\n\\hline\n",
       "\\hline\\hline\n\\end{tabular}\n");
  cells_row(c, 0, static_cast<std::size_t>(n), "\\large \\tt ", " & \\large \\tt ", " \\\\\n\\hline\n");
  next_line(2);
  next_line(2);
  split_row(line_, c, 10, kCountTable);
  cells_row(c, 0, static_cast<std::size_t>(n), " ", " & ", " \\\\\n");
  close();
  return 0;
}

int LatexWriter::univariate_summary_block() {
  Cells c;
  next_line(2);
  // The ten widths match the ten column letters below and must stay the same as the list in the
  // row loop, or head and data would be cut at different places.
  split_fixed({9, 9, 10, 10, 10, 10, 9, 6, 9, 6}, line_, c);
  open("\\begin{tabular}{lrrrrrrcrc}\n\\hline\n\\hline\n", kTabularEnd);
  cells_row(c, 0, 10, "\\bf ", " & \\bf ", " \\\\\n\\hline\n");
  next_line(2);
  while (!row_ends()) {
    split_fixed({9, 9, 10, 10, 10, 10, 9, 6, 9, 6}, line_, c);
    // Cells are cut at fixed columns, so the test is for just the piece that lands in the second
    // one. Such a line is no data row and is set as a small remark across all ten columns.
    if (cell_at(c, 1) == "scaled w") put("\\multicolumn{10}{l}{\\footnotesize (" + E(trimmed(line_)) + ")} \\\\\n");
    else cells_row(c, 0, 10, "\\tt ", " & ", " \\\\\n");
  }
  close();
  return 0;
}

int LatexWriter::homogeneity_block() {
  Cells c;
  next_line(2);
  split_fixed({9, 4, 9, 9, 5, 8}, line_, c);
  open("\\begin{tabular}{lllrrr}\n\\hline\n\\hline\n", "\\hline\\hline\n\\end{tabular}\n");
  cells_row(c, 0, 6, " \\bf ", "& \\bf ", "\\\\\n\\hline\n");
  while (!row_ends()) {
    split_fixed({9, 4, 9, 9, 5, 8}, line_, c);
    cells_row(c, 0, 6, " ", "& ", "\\\\\n");
  }
  close();
  return 0;
}

int LatexWriter::missing_distribution_block() {
  // the notes over the table (the sample size), then its rows: the head row of the numbers of
  // missing values and the data rows of the numbers of cases with them
  next_line(2);
  if (!is_count_row(line_)) note_block(true);
  // The rows are gathered before the table is opened because its layout comes from the first one,
  // and no table is written when there are none. A head row of 5 cells gives "lcccc".
  std::vector<Cells> rows;
  while (is_count_row(line_)) {
    rows.emplace_back();
    split_row(line_, rows.back(), 0, kMissingDistribution);
    if (!read_following()) break;
  }
  if (!rows.empty()) {
    const std::size_t n = std::max<std::size_t>(1, rows.front().size()) - 1;
    open("\\begin{tabular}{l" + std::string(n, 'c') + "}\n\\hline\n\\hline\n", "\\hline\n\\hline\n\\end{tabular}\n");
    for (std::size_t r = 0; r < rows.size(); ++r)
      cells_row(rows[r], 0, n + 1, " \\bf ", " & ", r == 0 ? " \\\\\n\\hline\n" : " \\\\\n");
    close();
  }
  advance_if_blank();
  return 0;
}

int LatexWriter::bivariate_distribution_block() {
  // The titles are copied because the next line, which gives the column spans, replaces them. They
  // are cut by those spans later.
  const std::string titles = line_;
  if (!read_following()) return 0;
  const std::vector<ColumnSpan> spans = column_spans(line_);
  next_line(2);
  Cells sub;
  std::vector<std::size_t> widths;
  split_spans(line_, spans, sub, &widths);
  const char letter = section_index_ == 65 ? 'r' : 'c';
  open("\\begin{tabular}{" + std::string(sub.size(), letter) + "}\n\\hline\n\\hline\n\\ ", kTabularEnd);
  for (std::size_t g = 0; g < spans.size(); ++g)
    if (widths[g] > 0)
      put(" & \\multicolumn{" + std::to_string(widths[g]) + "}{" + letter + "}{\\tt " +
          E(piece(titles, spans[g].from + 1, spans[g].to)) + "}\n");
  put(" \\\\\n\\hline\n");
  cells_row(sub, 0, sub.size(), "\\tt ", " & \\bf ", " \\\\\n\\hline\n");
  next_line(2);
  Cells c;
  while (!row_ends()) {
    split_spans(line_, spans, c);
    cells_row(c, 0, sub.size(), "\\bf ", " & ", " \\\\\n");
  }
  close();
  return 0;
}

int LatexWriter::correlation_tests_block() {
  // The three spans add up to the table's columns, 4 + 3 + 2 = 9. Both titles are cut from line_
  // here, before the next read replaces it.
  open("\\begin{tabular}{lrrrrrrrr}\n\\hline\n\\hline\n\\multicolumn{4}{c}{\\ } & \\multicolumn{3}{c}{\\bf " +
           E(piece(line_, 1, 53)) + "}\n & \\multicolumn{2}{c}{\\bf " + E(piece(line_, 54, 79)) + "}\\\\\n\\hline\n",
       kTabularEnd);
  Cells c;
  next_line(2);
  split_fixed({9, 4, 9, 12, 10, 6, 8, 12, 9}, line_, c);
  cells_row(c, 0, 9, "\\bf ", " & \\bf ", " \\\\\n\\hline\n");
  next_line(2);
  next_line(2);
  do {
    split_fixed({9, 4, 9, 12, 10, 6, 8, 12, 9}, line_, c);
    put("\\large \\tt " + E(cell_at(c, 0)) + " & \\it " + E(cell_at(c, 1)) + " & \\large \\tt " + E(cell_at(c, 2)));
    // The first three cells have type styles of their own and are already written, so this call
    // continues the row and starts with a separator too.
    cells_row(c, 3, 9, " & ", " & ", " \\\\\n");
  } while (!row_ends());
  close();
  return 0;
}

int LatexWriter::histogram_block() {
  put("\\subsection*{\\large \\tt " + E(piece(line_, 1, 9)) + "}\n");
  next_line(2);
  open("\\begin{tabular}{crrl}\n\\hline\n\\hline\n\\bf " + E(piece(line_, 1, 10)) + " & \\bf " +
           E(piece(line_, 11, 21)) + " & \\bf " + E(piece(line_, 22, 39)) + " & \\bf \\\\\n\\hline\n",
       kTabularEnd);
  Cells w;
  while (!row_ends()) {
    split_words(line_, w);
    // A row of other than four words has no bar to draw and gets an empty last cell, which keeps
    // the four columns.
    put(" " + E(cell_at(w, 0)) + " & " + E(cell_at(w, 1)) + " & " + E(cell_at(w, 2)) + " & " +
        (w.size() == 4 ? std::string(w[3].size(), 'I') : std::string(" \\ ")) + " \\\\\n");
  }
  close();
  return 0;
}

int LatexWriter::univariate_normality_block() {
  next_line(2);
  // An empty cell stands over the names, then three titles cover two columns each: 1 + 2 + 2 + 2 =
  // 7.
  open("\\begin{tabular}{lrrrrrr}\n\\hline\n\\hline\n\\ & \\multicolumn{2}{c}{\\bf " + E(piece(line_, 1, 25)) +
           "} &\n \\multicolumn{2}{c}{\\bf " + E(piece(line_, 26, 43)) + "} &\n\\multicolumn{2}{c}{\\bf " +
           E(piece(line_, 44, 66)) + "}\\\\\n\\hline\n",
       kTabularEnd);
  Cells c;
  next_line(2);
  split_fixed({9, 8, 8, 10, 8, 13, 8}, line_, c);
  cells_row(c, 0, 7, "\\bf ", " & \\bf ", " \\\\\n\\hline\n");
  next_line(2);
  do {
    split_fixed({9, 8, 8, 10, 8, 13, 8}, line_, c);
    cells_row(c, 0, 7, "", " & ", " \\\\\n");
  } while (!row_ends());
  close();
  return 0;
}

int LatexWriter::multivariate_normality_block() {
  next_line(2);
  // There is no name column here, so the titles fill the whole width: 3 + 3 + 2 = 8.
  open("\\begin{tabular}{rrrrrrrr}\n\\hline\n\\hline\n \\multicolumn{3}{c}{\\bf " + E(piece(line_, 1, 29)) +
           "} &\n \\multicolumn{3}{c}{\\bf " + E(piece(line_, 30, 56)) + "} &\n \\multicolumn{2}{c}{\\bf " +
           E(piece(line_, 57, 81)) + "}\\\\\n\\hline\n",
       kTabularEnd);
  Cells c;
  next_line(2);
  split_fixed({11, 9, 8, 10, 9, 8, 16, 8}, line_, c);
  cells_row(c, 0, 8, "\\bf ", " & \\bf ", " \\\\\n\\hline\n");
  next_line(2);
  next_line(2);
  do {
    split_fixed({11, 9, 8, 10, 9, 8, 16, 8}, line_, c);
    cells_row(c, 0, 8, "\\tt ", " & ", " \\\\\n");
  } while (!row_ends());
  close();
  return 0;
}

int LatexWriter::regressions_block() {
  auto pieces = [](const std::string& text, std::size_t from, Cells& out) {
    // Cuts cells 9 characters wide until the text ends or the row is full. A line of 40 characters
    // cut from column 14 gives three, starting at 14, 23 and 32.
    for (std::size_t p = from; p <= text.size() && out.size() < kRowCells; p += 9) out.push_back(piece(text, p, p + 8));
  };
  Cells head{piece(line_, 1, 12)};
  pieces(line_, 14, head);
  const std::size_t n = head.size() - 1;
  open("\\begin{tabular}{l" + std::string(n, 'c') + "}\n\\hline\n\\hline\n\\large \\tt " + E(head[0]) + " \\it on",
       kTabularEnd);
  cells_row(head, 1, n + 1, " & \\large \\tt ", " & \\large \\tt ", " \\\\\n\\hline\n");
  // Three rows follow the head. They are written with the head's number of cells, so a longer or
  // shorter line cannot change the shape of the table.
  for (int r = 0; r < 3; ++r) {
    next_line(2);
    Cells c{piece(line_, 1, 13)};
    pieces(line_, 14, c);
    cells_row(c, 0, n + 1, "\\bf ", " & ", " \\\\\n");
  }
  close();
  // Comes after close(), so the notes stand below the table and not inside it.
  regression_notes(2);
  return 0;
}

// Writes one table per pair of variables. A line that ends the data rows and is no marker is taken
// as the title of the next pair, and only a marker line ends the block.
int LatexWriter::bivariate_summary_block() {
  for (;;) {
    put("\\subsection*{\\large \\tt " + E(piece(line_, 1, 9)) + " \\it  " + E(piece(line_, 10, 14)) + " \\large \\tt " +
        E(piece(line_, 15, 22)) + " }\n");
    Cells c;
    next_line(2);
    next_line(2);
    split_fixed({9, 25, 7, 20}, line_, c);
    open("\\begin{tabular}{ccrr}\n\\hline\n\\hline\n", kTabularEnd);
    cells_row(c, 0, 4, " \\bf ", " & \\bf ", " \\\\\n\\hline\n");
    next_line(2);
    next_line(2);
    for (;;) {
      split_words(line_, c);
      // Data rows begin with a number, so the first line that does not ends the table and stays in
      // line_ for the tests below.
      if (c.empty() || !is_number(c[0])) break;
      cells_row(c, 0, std::min<std::size_t>(4, c.size()), " ", " & ", "\\\\\n");
      next_line(2);
    }
    if (line_.find("vs.") != std::string::npos) put(" - & - & - & - \\\\\n");
    close();
    if (is_marker_line(line_)) return 0;
  }
}

int LatexWriter::suggestion_block() {
  Cells c;
  next_line(2);
  split_fixed({9, 10, 24, 16}, line_, c);
  open("\\begin{tabular}{cccr}\n\\hline\n\\hline\n", kTabularEnd);
  put(" " + E(cell_at(c, 0)) + " & " + E(cell_at(c, 1)) + " & \\bf " + E(cell_at(c, 2)) + " & \\bf " + E(cell_at(c, 3)) +
      " \\\\\n\\hline\n\\hline\n");
  while (!row_ends()) {
    // With more than one title the last column is read 23 characters wide instead of 16. The head
    // line above is cut at 16 in both cases.
    if (titles_.count > 1) split_fixed({9, 10, 24, 23}, line_, c);
    else split_fixed({9, 10, 24, 16}, line_, c);
    put("\\large \\tt " + E(cell_at(c, 0)) + " & \\large \\tt " + E(cell_at(c, 1)) + " & " + E(cell_at(c, 2)) + " & " + E(cell_at(c, 3)) +
        " \\\\\n");
  }
  close();
  return 0;
}

}  // namespace korout
