// LaTeX documents of the report class: title page, contents, a chapter per problem,
// sections for the headings, tabular matrices and verbatim plots.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "walker.h"

namespace korout {

// Typesets an equation line of a probit section and the lines under it.
std::string latex_probit_equation(std::string_view line, const std::vector<std::string>& following);

class LatexWriter : public Walker {
 public:
  using Walker::Walker;

 protected:
  void start() override;
  void dispatch() override;
  void section(int index) override;
  void unmatched_line() override;
  void command_echo() override;
  void input_echo() override;
  void matrix_begin() override;
  void matrix_end() override;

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
  void close_title_page();
  void later_output_line(const std::string& text);
  // The preamble up to \\begin{document}, once.
  void begin_preamble();
  void captured_line(const std::string& line, bool title_word) override;
  void commands_copied() override;
  void galvir_title_line(const std::string& line) override;
  void summary_copied(bool groups_line) override;
  // Writes `text` and keeps `closer` until close(); the end of the listing closes what is open.
  void open(const std::string& text, const char* closer);
  void close();
  void verbatim_line(const std::string& text);
  void unhandled_heading();
  void probit_section();
  void imputation_section();
  void qplot_section();

  int text_block(int style) override;
  int matrix_block() override;
  int matrix_rows_block() override;
  int iterations_block() override;
  int ranked_block() override;
  int ordinal_block() override;
  int count_block() override;
  int univariate_summary_block() override;
  int homogeneity_block() override;
  int missing_distribution_block() override;
  int bivariate_distribution_block() override;
  int correlation_tests_block() override;
  int histogram_block() override;
  int univariate_normality_block() override;
  int multivariate_normality_block() override;
  int regressions_block() override;
  int bivariate_summary_block() override;
  int suggestion_block() override;
  bool row_ends();
  void cells_row(const Cells& c, std::size_t from, std::size_t to, const char* first, const char* other,
                 const char* end);

  std::string stamp_;
  std::string chapter_header_;
  bool title_page_open_ = false;
  bool document_begun_ = false;
  bool matrix_open_ = false;      // a matrix frame is open
  bool tabular_open_ = false;     // its tabular has been started
  std::vector<const char*> closers_;
  bool conditional_ = false;      // the open tabular is a conditional matrix
  bool matrix_labelled_ = false;
  int iteration_rows_ = 0;
};

}  // namespace korout
