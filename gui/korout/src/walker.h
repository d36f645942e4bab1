// The walk through a listing that the three writers share: the main loop over section
// headings, continued headings, group headings and the command echo.  A writer derives
// from Walker and gives the text of every form and its block styles.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "listing.h"

namespace korout {

// Thrown by next_line once the document has been closed at the end of the listing.
struct ListingEnded {};

class Walker {
 public:
  Walker(std::FILE* in, std::FILE* out);
  virtual ~Walker() = default;
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Converts the whole listing; 1 when the document was closed at the end of the listing.
  int convert();

 protected:
  // --- shared state of one conversion
  std::FILE* in_;
  std::FILE* out_;
  const ListingMarkers& markers_;
  std::string line_;             // current line (untrimmed)
  TitleTable titles_;
  unsigned current_group_ = 0;
  int last_section_ = -1;
  unsigned last_group_ = 0;
  int last_matrix_ = -1;
  unsigned output_number_ = 1;
  int engine_mode_ = 0;
  bool notes_in_echo_ = false;   // note lines after the command copy become note blocks
  int parameter_text_style_ = kLines;  // style of plain text lines in parameter sections
  bool note_before_matrix_ = false;    // a note under a matrix heading comes before the matrix
  bool continued_tables_ = false;      // count tables and conditional matrices are continued
  bool suggestion_as_section_ = false; // suggestion tables get a section heading
  int default_mode_ = 1;               // blank-line mode of next_line
  bool options_line_whole_ = false;    // title capture: an "options" line with ";" is taken whole
  bool skip_options_titles_ = false;   // title capture: no title beginning "OPTIONS" is stored
  bool collapse_title_words_ = false;  // title capture: a "title" line's text is always collapsed
  bool galvir_ = false;
  bool groups_known_ = false;
  unsigned column_count_ = 0;
  unsigned group_base_ = 0;      // current_group_ of the first group (the HTML writer counts from 1)
  int section_index_ = -1;       // marker index of the section being written
  bool in_parameter_section_ = false;  // sub-headings are matrix markers of a parameter section

  // --- reading
  void put(std::string_view text);
  // Next non-blank line; blank lines give the writer's blank mark by mode.  At the end of
  // the listing the document is ended and ListingEnded thrown.
  virtual void next_line(int mode = -1);  // -1: the writer's default mode
  // Next raw line into line_; false (line_ empty) at a blank line or the end of input.
  bool read_following();
  // The next line when the current one is blank (a block consumed its closing blank line).
  void advance_if_blank(int mode = 1);
  int section_match(std::string_view line);  // match_marker on the section list
  // A line of a section heading or a problem title.
  bool is_section_line(std::string_view line);
  // A line that matches the section (or a title), matrix or note lists.
  bool is_marker_line(std::string_view line);
  bool is_note_line(std::string_view line) const;
  bool is_matrix_line(std::string_view line) const;
  bool continued(int index);  // continued rule of section headings
  // The next line of the listing, left to be read again; false when the listing cannot go back.
  bool peek_line(std::string& next, int& kind);
  // The current line, under a matrix heading, is a line of equations ("GAC = 0.591*GQ, ...")
  // rather than the column heads of a matrix, which stand over a rule.
  bool equations_under_matrix_heading();
  // The lines of a section up to its next marker line as text blocks of `style`.
  void text_until_marker(int style);

  // --- the walk
  virtual void start();                 // reset state, preamble, first line
  virtual void section(int index);      // one section class
  void main_loop();
  virtual void dispatch();              // one turn of the main loop on line_
  void title_line();
  virtual void unmatched_line();        // step 5: note block or plain block
  // line_ and the text lines after it; with `until_count_row` the note also ends at a row of the
  // distribution of missing values (is_count_row), which stays the current line
  void note_block(bool until_count_row = false);
  // A row of the distribution of missing values: a label (characters 1 to 25) and numbers from
  // character 27 on ("Number of Cases  3457   610    39").
  static bool is_count_row(std::string_view line);
  // The notes under a regression table: `count` note blocks, each from the next line.
  void regression_notes(int count);
  void blocks_until_marker(int style);
  void parameter_section(int index);
  void matrix_section(int index);
  virtual void command_echo();
  // Title capture of the korvel87 echo.
  void capture_title();
  // galvir27 echo: the title line (unless the echo opens with a data line) and the lines up
  // to the data line; the first title is then upper-cased.
  void galvir_echo_titles();
  virtual void galvir_title_line(const std::string& line) { echo_line(line); }
  // The line a title was captured from; `title_word` when it began with the word "title".
  virtual void captured_line(const std::string& line, bool title_word) {
    if (title_word) echo_line(line);
  }
  // After the command copy of a data line, and after the model summary under it.
  virtual void commands_copied() {}
  virtual void summary_copied(bool groups_line) { (void)groups_line; }
  void echo_by_kind();
  // Echo lines up to one of a kind that ends them; that kind becomes the engine mode.
  int echo_until_kind();
  virtual void copy_commands(int stop_kind);
  void copy_until(const std::string& stop_text);
  virtual void input_echo();
  // Frames of a matrix block and the continuation rows that follow it.
  virtual void matrix_begin() {}
  virtual void matrix_end() {}

  // --- the writer's forms
  virtual void begin_document() = 0;
  virtual void end_document() = 0;
  virtual void blank_mark(int mode) = 0;
  virtual void date_form(const std::string& text) = 0;
  virtual void time_form(const std::string& text) = 0;
  virtual void banner_form(const std::string& text) = 0;
  virtual void by_form(const std::string& text) = 0;
  virtual void authors_form() = 0;
  virtual void publisher_section() = 0;
  virtual void group_heading(const std::string& text) = 0;
  virtual void heading(int index, const std::string& text, bool is_continued) = 0;
  virtual void sub_heading(int index, const std::string& text, bool is_continued) = 0;
  virtual void note_begin(const std::string& text) = 0;
  virtual void note_line(const std::string& text) = 0;
  virtual void note_end() = 0;
  virtual void echo_heading(const std::string& label, const std::string& name, bool input_echo) = 0;
  virtual void echo_line(const std::string& text) = 0;
  virtual void echo_text(const std::string& text) = 0;
  virtual void echo_paragraph_end() = 0;
  virtual void copy_line(const std::string& text) = 0;
  virtual void end_of_echo_mark() = 0;
  virtual void qplot_line(const std::string& text) = 0;
  // The head of an iteration table from the listing's own column heads.
  virtual void iteration_head(const std::string& heads) = 0;
  virtual void iteration_end() = 0;
  virtual void probit_heading(const std::string& label, const std::string& variable) = 0;
  virtual void imputation_heading(const std::string& label, const std::string& rest) = 0;
  virtual void correlations_line(const std::string& text) = 0;
  // Renders one block of a style; 999 for a style the writer has no form for, else a count
  // (plain and lines: the lines written, 0 when the block stopped at once).
  int block(int style);

  // --- the writer's block styles; a style without a form writes the unknown-style line
  virtual int unknown_block() = 0;
  virtual int text_block(int style) = 0;  // plain and lines
  virtual int matrix_block() = 0;
  virtual int matrix_rows_block() = 0;
  // The options and title lines of a nivostat7 echo: text, as the report has them.
  virtual int options_block() { return text_block(kLines); }
  virtual int iterations_block() { return unknown_block(); }
  virtual int ranked_block() { return unknown_block(); }
  virtual int ordinal_block() { return unknown_block(); }
  virtual int thresholds_block() { return unknown_block(); }
  virtual int count_block() { return unknown_block(); }
  virtual int univariate_summary_block() { return unknown_block(); }
  virtual int homogeneity_block() { return unknown_block(); }
  virtual int missing_distribution_block() { return unknown_block(); }
  virtual int probit_block() { return unknown_block(); }
  virtual int bivariate_distribution_block() { return unknown_block(); }
  virtual int correlation_tests_block() { return unknown_block(); }
  virtual int histogram_block() { return unknown_block(); }
  virtual int univariate_normality_block() { return unknown_block(); }
  virtual int multivariate_normality_block() { return unknown_block(); }
  virtual int regressions_block() { return unknown_block(); }
  virtual int bivariate_summary_block() { return unknown_block(); }
  virtual int suggestion_block() { return unknown_block(); }
  virtual int other_block(int style) { (void)style; return unknown_block(); }
};

}  // namespace korout
