// HTML pages that open with a table of contents: the body goes to the target while the head
// and the contents entries go to a contents file; at the end the body is appended to the
// contents file, which replaces the target.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "walker.h"

namespace korout {

// Listing text in HTML: "&", "<", ">" (and '"' with `attribute`) as entities, 0xFD as 0xB2.
std::string html_escape(std::string_view text, bool attribute = false);

class HtmlWriter : public Walker {
 public:
  HtmlWriter(std::FILE* in, std::FILE* out, std::string target, std::string contents);
  ~HtmlWriter() override;

  // True once the contents file, followed by the body, has replaced the target.
  bool placed() const { return placed_; }
  // True when a write to the contents file or the body failed.
  bool failed() const { return failed_; }

 protected:
  void start() override;
  void next_line(int mode = -1) override;
  void captured_line(const std::string& line, bool) override { echo_line(line); }
  void section(int index) override;
  void unmatched_line() override;
  void command_echo() override;
  void copy_commands(int stop_kind) override;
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
  bool nivostat() const { return engine_mode_ == kEchoOptions; }
  // The engine that wrote the report, by its banner: korvel87, galvir27 and nivostat7 (Own),
  // DesignFit and the TRV engines (Other); its name and version go into engine_title_.
  enum class ReportEngine { Unknown, Own, Other };
  ReportEngine find_engine();
  void toc(std::string_view text);  // to the contents file, when there is one
  // Ends the contents' row of iteration cells, so that the entries after it stand below it.
  void close_iteration_list();
  void start_page(const char* background);
  std::string unique_anchor(std::string name);
  std::string section_anchor(int index) const;
  // A heading with its contents entry, anchored `name`; `in_group` adds the group to the entry.
  void named_heading(const std::string& name, const std::string& text, bool in_group);
  // In a report of another engine: the current line is a heading (underlined, boxed, or a title
  // set apart); `text` its words, `underlined` when the next line is its rule.
  bool other_heading(std::string& text, bool& underlined);
  // A box of a nivostat7 report that names a section, with its contents entry.
  void section_box(const std::string& text);
  void nivostat_line(int code);
  void other_entry(int code, const std::string& text);
  void iteration_entry();
  void box(const std::string& text);
  void text_frame_blocks(int style, bool until_marker);
  void close_echo_table();
  void dispatch() override;
  // Writes `text` and keeps `closer` until close(); the end of the listing closes what is open.
  void open(const char* text, const char* closer);
  void close();

  // blocks
  int text_block(int style) override;
  int matrix_block() override { return cut_matrix_block(false, 9, 11); }
  int options_block() override { return text_block(kOptions); }
  int other_block(int style) override;
  int cut_matrix_block(bool nivostat_cut, std::size_t label_width, std::size_t cell_width);
  int matrix_rows_block() override;
  // A nivostat7 matrix: a head of names, then rows of a name and its values, cut at blanks.
  int word_matrix_block();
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
  int nivostat_table_block(int style);

  bool row_ends();
  void frame_begin();
  void frame_end();
  void row(const Cells& c, std::size_t from, std::size_t to, const char* form);
  void cell(const char* form, const std::string& text);
  void bar_cell(const std::string& bar);

  std::string target_;
  std::string contents_name_;
  std::FILE* contents_ = nullptr;
  bool page_started_ = false;
  bool placed_ = false;
  bool failed_ = false;
  int sub_number_ = 0;
  bool iteration_list_ = false;
  bool echo_table_open_ = false;
  bool other_listing_ = false;  // a report of DesignFit or a TRV engine
  bool blank_before_ = false;   // a blank line came before the current line
  int part_number_ = 0;
  std::string engine_title_ = "KORVEL 8.72";  // the page's title: the report's engine         // headings of other reports and boxes of nivostat7 reports
  std::set<std::string> anchors_;
  std::vector<const char*> closers_;
};

}  // namespace korout
