// RTF documents: preamble with font and colour tables, coloured headings, RTF tables for
// matrices and the galvir27 tables.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "walker.h"

namespace korout {

// Listing text in RTF: "\", "{", "}" escaped, bytes 0x80-0xFF as \'hh (0xFD as 0xB2).
std::string rtf_escape(std::string_view text);

class RtfWriter : public Walker {
 public:
  using Walker::Walker;

 protected:
  void begin_document() override;
  void end_document() override;
  void blank_mark(int mode) override;
  void date_form(const std::string& text) override;
  void time_form(const std::string& text) override;
  void banner_form(const std::string& text) override;
  void by_form(const std::string& text) override;
  void authors_form() override;
  void publisher_section() override;
  void group_heading(const std::string& text) override;
  void heading(int index, const std::string& text, bool is_continued) override;
  void sub_heading(int index, const std::string& text, bool is_continued) override;
  void note_begin(const std::string& text) override;
  void note_line(const std::string& text) override;
  void note_end() override;
  void echo_heading(const std::string& label, const std::string& name, bool input_echo) override;
  void echo_line(const std::string& text) override;
  // A captured title is a line of the echo like the others: the report shows it there.
  void captured_line(const std::string& line, bool) override { echo_line(line); }
  void echo_text(const std::string& text) override;
  void echo_paragraph_end() override;
  void copy_line(const std::string& text) override;
  void end_of_echo_mark() override;
  void qplot_line(const std::string& text) override;
  void iteration_head(const std::string& heads) override;
  void iteration_end() override;
  void probit_heading(const std::string& label, const std::string& variable) override;
  void imputation_heading(const std::string& label, const std::string& rest) override;
  void correlations_line(const std::string& text) override;
  int unknown_block() override;

 private:
  int text_block(int style) override;
  int matrix_block() override;
  int matrix_rows_block() override;
  int iterations_block() override;
  int ranked_block() override;
  int ordinal_block() override;
  int thresholds_block() override;
  int count_block() override;
  int univariate_summary_block() override;
  int homogeneity_block() override;
  int missing_distribution_block() override;
  int probit_block() override;
  int bivariate_distribution_block() override;
  int correlation_tests_block() override;
  int histogram_block() override;
  int univariate_normality_block() override;
  int multivariate_normality_block() override;
  int regressions_block() override;
  int bivariate_summary_block() override;
  int suggestion_block() override;

  bool row_ends(bool stop_at_marker);  // reads the next row line; false at the block's end
  void row_start();
  void cellx(int twips);
  void cells(const Cells& c, std::size_t from, std::size_t to, const char* before, const char* after);
  // One cell per span of the current line (characters from..to): group titles over a table.
  void title_cells(std::initializer_list<std::pair<std::size_t, std::size_t>> spans);
  void note_lines();  // note block of line_ and the text lines after it
};

}  // namespace korout
