/*
 * Turns a text listing into a document by holding one current line, line_, and choosing what to do
 * from the marker that line matches. start() reads the first line, then main_loop() dispatches it
 * as a title, a section or loose text, and the handlers call the writer's virtual forms and
 * blocks. A handler must leave line_ on the first line it did not use, since the next turn starts
 * there. The banner and command echo set engine_mode_, galvir_ and titles_, which decide how later
 * lines are matched and written. The end of the listing unwinds the walk with ListingEnded.
 */
#include "walker.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "shared/signal_points.h"

namespace korout {
namespace {

// Looks at the first five letters in any case, so a word that merely begins with "title" passes
// too. The line must already be trimmed: a blank found in it then proves that text follows the
// word. text_follows is set whatever the result.
bool first_word_is_title(const std::string& trimmed_line, bool& text_follows) {
  const std::size_t blank = trimmed_line.find(' ');
  std::string word = trimmed_line.substr(0, blank);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  text_follows = blank != std::string::npos;
  return word.compare(0, 5, "title") == 0;
}

bool in(int value, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Takes its argument by value, so the caller's text keeps its blanks.
std::string collapsed(std::string text) { return collapse_blanks(text); }

}  // namespace

Walker::Walker(std::FILE* in, std::FILE* out) : in_(in), out_(out), markers_(listing_markers()) {}

// main_loop() has no exit of its own, so the return is reached through the catch. An empty listing
// already throws inside start(). Other exceptions pass through to the caller.
int Walker::convert() {
  try {
    start();
    main_loop();
  } catch (const ListingEnded&) {
  }
  return 1;
}

void Walker::put(std::string_view text) {
  engines::signalPoint(engines::SignalPointKind::Write);
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out_);
}

// A reader result below 0 is the end, 0 a blank line and above 0 a line with text. At the end
// line_ is cleared and the document closed before the throw, so statements a caller has after this
// call do not run then. Closing calls that must happen belong before it.
void Walker::next_line(int mode) {
  if (mode < 0) mode = default_mode_;
  for (;;) {
    const int r = read_listing_line(in_, line_, false);
    if (r < 0) {
      line_.clear();
      end_document();
      throw ListingEnded{};
    }
    if (r > 0) return;
    blank_mark(mode);
  }
}

// Unlike next_line(), this writes no blank mark and does not throw at the end of the listing. Both
// cases leave line_ empty, and a later next_line() meets the end again and closes the document.
bool Walker::read_following() {
  const int r = read_listing_line(in_, line_, false);
  if (r <= 0) {
    line_.clear();
    return false;
  }
  return true;
}

// The test matters because a block may stop on a line it did not use, and reading on without it
// would lose that line.
void Walker::advance_if_blank(int mode) {
  if (is_blank(line_)) next_line(mode);
}

int Walker::section_match(std::string_view line) { return match_marker(titles_, line, markers_.section); }

bool Walker::is_section_line(std::string_view line) { return section_match(line) != kNoMarker; }

bool Walker::is_note_line(std::string_view line) const { return find_marker(line, markers_.note) != kNoMarker; }

bool Walker::is_matrix_line(std::string_view line) const {
  return find_marker(line, markers_.matrix) != kNoMarker;
}

bool Walker::is_marker_line(std::string_view line) {
  return is_section_line(line) || is_matrix_line(line) || is_note_line(line);
}

// Records the section and group as well as comparing them, so call it once per heading: a second
// call for the same heading would answer true. Index 9 in group 1 followed by 9 in group 1 is
// continued; 9 in group 2 is not.
bool Walker::continued(int index) {
  const bool c = index == last_section_ && current_group_ == last_group_;
  last_section_ = index;
  last_group_ = current_group_;
  return c;
}

// section() often passes its marker index as the style. A number that matches no constant here
// goes to other_block(), which falls back on unknown_block() unless the writer overrides it.
int Walker::block(int style) {
  switch (style) {
    case kPlain:
    case kLines: return text_block(style);
    case kMatrix: return matrix_block();
    case kMatrixRows: return matrix_rows_block();
    case kOptions: return options_block();
    case kIterations: return iterations_block();
    case kRankedPositive:
    case kRankedNegative: return ranked_block();
    case kOrdinalDistribution: return ordinal_block();
    case kThresholds: return thresholds_block();
    case kCountTable:
    case kCountAfterImputation: return count_block();
    case kUnivariateSummary: return univariate_summary_block();
    case kHomogeneity: return homogeneity_block();
    case kMissingDistribution: return missing_distribution_block();
    case kProbit: return probit_block();
    case kBivariateFrequencies:
    case kBivariatePercentages: return bivariate_distribution_block();
    case kCorrelationTests: return correlation_tests_block();
    case kHistogram: return histogram_block();
    case kUnivariateNormality: return univariate_normality_block();
    case kMultivariateNormality: return multivariate_normality_block();
    case kRegressions: return regressions_block();
    case kBivariateSummary: return bivariate_summary_block();
    case kSuggestionThe:
    case kSuggestionAn: return suggestion_block();
    default: return other_block(style);
  }
}

void Walker::start() {
  // Must come before the first read, which may already write blank marks or end the document.
  begin_document();
  next_line(1);
}

void Walker::main_loop() {
  for (;;) {
    dispatch();
    advance_if_blank();
  }
}

void Walker::dispatch() {
  const int index = section_match(line_);
  if (index == kTitleLine) {
    title_line();
  } else if (index == kNoMarker) {
    unmatched_line();
  } else {
    section(index);
  }
}

void Walker::title_line() {
  const std::string t = trimmed(line_);
  if (titles_.count > 1) {
    // met counts from 1, with 0 for no match. It is the fallback when no stored title equals the
    // line exactly, for instance because the stored one had its blanks collapsed.
    unsigned group = titles_.met > 0 ? titles_.met - 1 : 0;
    for (unsigned i = 0; i < titles_.count; ++i) {
      if (t == titles_.slot[i]) {
        group = i;
        break;
      }
    }
    // identical titles of several groups: the title met by the match decides
    if (titles_.met > 0 && titles_.slot[titles_.met - 1] == titles_.slot[group]) group = titles_.met - 1;
    current_group_ = group + group_base_;
  }
  group_heading(t);
  next_line();
}

void Walker::unmatched_line() {
  if (is_note_line(line_)) {
    note_block();
    return;
  }
  // A result of 0 means the block stopped at once, so the line is skipped here; otherwise
  // main_loop() would dispatch it again without end.
  if (block(kPlain) == 0) next_line();
}

bool Walker::is_count_row(std::string_view line) {
  const std::string label = piece(line, 1, 26);
  if (label.empty() || label.find_first_of("0123456789") != std::string::npos) return false;
  Cells words;
  split_words(piece(line, 27), words);
  // all_of is true for an empty range, so a label with nothing after it has to be ruled out
  // separately.
  return !words.empty() && std::all_of(words.begin(), words.end(), [](const std::string& w) { return is_number(w); });
}

// The current line becomes the opening of the note without a check, so the caller decides that it
// is one. The note runs to a blank line, a section or title line, or the end of the listing; a
// matrix heading does not stop it.
void Walker::note_block(bool until_count_row) {
  note_begin(trimmed(line_));
  while (read_following()) {
    if (is_section_line(line_)) break;  // a heading right under a note is dispatched
    if (until_count_row && is_count_row(line_)) break;
    note_line(trimmed(line_));
  }
  // Close the note before advancing: the advance may throw at the end of the listing, and the note
  // would then stay open.
  note_end();
  advance_if_blank();
}

void Walker::regression_notes(int count) {
  next_line();
  // note_block() itself moves on to the next line with text, so the loop reads nothing between
  // notes. A section line ends it early, with fewer than count notes.
  for (int i = 0; i < count && !is_section_line(line_); ++i) note_block();
}

// Expects the heading, or the column heads, still in line_ and reads past it first;
// text_until_marker() starts on the current line instead. A result of 0 skips a line for the two
// text styles alone.
void Walker::blocks_until_marker(int style) {
  next_line();
  while (!is_marker_line(line_)) {
    const int r = block(style);
    if (r == 0 && (style == kPlain || style == kLines)) next_line();
    advance_if_blank();
  }
}

// A stream that cannot tell its position, such as a pipe, fails before anything is read, and kind
// stays unset. A successful fseek also clears the end-of-file state that peeking past the last
// line may have set.
bool Walker::peek_line(std::string& next, int& kind) {
  const long at = std::ftell(in_);
  if (at < 0) return false;
  kind = read_listing_line(in_, next, false);
  return std::fseek(in_, at, SEEK_SET) == 0;
}

bool Walker::equations_under_matrix_heading() {
  if (line_.find('=') == std::string::npos) return false;
  std::string next;
  int kind = 0;
  // A blank line or the end of the listing after a line with "=" also counts as equations. If the
  // peek fails, the answer is false and the line is handled as a matrix.
  return peek_line(next, kind) && !(kind > 0 && is_rule_line(next));
}

void Walker::text_until_marker(int style) {
  while (!is_marker_line(line_)) {
    if (block(style) == 0) next_line();
    advance_if_blank();
  }
}

// The heading is written from line_, so it must precede the read. Equations are written as text
// and get no matrix_begin() or matrix_end() frame.
void Walker::matrix_section(int index) {
  heading(index, trimmed(line_), continued(index));
  next_line();
  if (note_before_matrix_ && is_note_line(line_)) note_block();
  if (equations_under_matrix_heading()) {
    text_until_marker(parameter_text_style_);
    return;
  }
  matrix_begin();
  block(kMatrix);
  matrix_end();
  advance_if_blank();
}

void Walker::parameter_section(int index) {
  heading(index, trimmed(line_), continued(index));
  // Forgets the matrix of the preceding section, so the first matrix heading here is not marked as
  // continued. Within the section, the same matrix marker twice running gives a continued
  // sub-heading, even with a note between them.
  last_matrix_ = -1;
  next_line();
  while (!is_section_line(line_)) {
    if (is_note_line(line_)) {
      note_block();
      continue;
    }
    const int m = find_marker(line_, markers_.matrix);
    if (m != kNoMarker) {
      const bool c = m == last_matrix_;
      last_matrix_ = m;
      // Raised just around this call, so that sub_heading() can tell a matrix marker index from a
      // section index; case 71 and 72 of section() pass the latter.
      in_parameter_section_ = true;
      sub_heading(m, trimmed(line_), c);
      in_parameter_section_ = false;
      next_line();
      if (is_note_line(line_)) note_block();
      if (equations_under_matrix_heading()) {
        text_until_marker(parameter_text_style_);
        continue;
      }
      matrix_begin();
      block(kMatrix);
      advance_if_blank();
      // Blocks up to the next marker line are further rows of the same matrix and stay inside its
      // frame.
      while (!is_marker_line(line_)) {
        block(kMatrixRows);
        advance_if_blank();
      }
      matrix_end();
      continue;
    }
    if (block(parameter_text_style_) == 0) next_line();
    advance_if_blank();
  }
}

// Each case has to get past its heading, or main_loop() would meet it again. Where block()
// directly follows heading(), the block receives the heading line still in line_; the other cases
// read on first.
void Walker::section(int index) {
  const std::string t = trimmed(line_);
  section_index_ = index;
  switch (index) {
    case 0:
      ++output_number_;
      date_form(t);
      next_line();
      return;
    case 1:
      time_form(t);
      next_line();
      return;
    case 2: case 74: case 78: case 79: case 84: case 86:
      banner_form(t);
      next_line();
      return;
    case 3: case 76: case 77: case 80: case 85: case 87:
      banner_form(t);
      // Mode 1 sends command_echo() down its short path. echo_until_kind() may overwrite the mode
      // later, so galvir_ keeps the fact for the iteration tables and the model summary.
      engine_mode_ = 1;
      galvir_ = true;
      next_line();
      return;
    case 4:
      by_form(t);
      next_line();
      return;
    case 5: case 83:
      authors_form();
      next_line();
      return;
    case 6:
      command_echo();
      return;
    case 7: case 8: case 18: case 19: case 21: case 25: case 32: case 35: case 36: case 39:
    case 40: case 48: case 49: case 50: case 63: case 64: case 68: case 69: case 70: case 81:
    case 88: case 89: case 94: case 95: case 96: case 97:
      matrix_section(index);
      return;
    case 98:  // a matrix section where notes come first, else a parameter section
      if (note_before_matrix_) matrix_section(index);
      else parameter_section(index);
      return;
    case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 24: case 26:
    case 28: case 33: case 34: case 37:
      parameter_section(index);
      return;
    case 17: case 99: case 100: case 101: case 102:
      heading(index, t, false);
      blocks_until_marker(kLines);
      return;
    case 20: case 22: case 91:
      heading(index, t, false);
      next_line();
      if (block(kPlain) == 0) next_line();
      return;
    case 23:
      // the plot up to the next heading, its axis title ("Standardized Residuals") included
      heading(index, t, false);
      next_line();
      for (;;) {
        const int s = section_match(line_);
        // Marker 21 is let through here, though outside a plot it opens a matrix section. A
        // problem title ends the plot too, as section_match() reports it as a marker.
        if (s != kNoMarker && s != 21) break;
        qplot_line(line_);
        next_line();
      }
      return;
    case 27: case 62:
      heading(index, t, false);
      if (!galvir_) {
        next_line();  // the listing's own column heads
        iteration_head(trimmed(line_));
        blocks_until_marker(index);
        iteration_end();
        return;
      }
      next_line();
      if (is_note_line(line_)) note_block();
      while (!is_marker_line(line_)) {
        block(index);
        advance_if_blank();
      }
      return;
    case 29: case 31: case 42: case 46: case 47: case 51: case 58: case 59:
      heading(index, t, false);
      block(index);
      return;
    case 30:
      publisher_section();
      return;
    case 41: case 55: case 57: case 60: case 65:
      heading(index, t, false);
      blocks_until_marker(index);
      return;
    case 43: case 44:
      heading(index, t, false);
      next_line();
      // The line under the heading is taken as a note without testing it. note_block() then stops
      // on the line where the matrix starts.
      note_block();
      matrix_begin();
      block(kMatrix);
      matrix_end();
      advance_if_blank();
      return;
    case 45: case 73:
      // With continued_tables_ off, continued() is not called and this heading is not recorded:
      // sections 7, 45, 7 in one group then make the second 7 a continued heading.
      heading(index, t, continued_tables_ && continued(index));
      block(index);
      advance_if_blank();
      return;
    case 52: {
      // Cut from line_ rather than t, because trimming would shift the columns.
      probit_heading(piece(line_, 1, 33), piece(line_, 34, 42));
      next_line();
      block(kProbit);
      return;
    }
    case 54:
      heading(index, t, continued_tables_ && continued(index));
      next_line();
      matrix_begin();
      block(kMatrix);
      advance_if_blank();
      // is_marker_line() would not do here: it also stops at notes, which in this section are
      // written inside the open matrix frame.
      while (!is_section_line(line_) && !is_matrix_line(line_)) {
        if (is_note_line(line_)) {
          note_block();
          continue;
        }
        block(kMatrixRows);
        advance_if_blank();
      }
      matrix_end();
      return;
    case 56:
      heading(index, t, false);
      next_line();
      correlations_line(line_);
      next_line();
      block(kCorrelationTests);
      return;
    case 66:
      // "Imputations for" is 15 characters long, so the rest is taken from character 16.
      imputation_heading("Imputations for", piece(t, 16));
      next_line();
      return;
    case 67:
      input_echo();
      return;
    case 71: case 72:
      if (suggestion_as_section_) heading(index, t, false);
      else sub_heading(index, t, false);
      block(index);
      return;
    case 92:
      note_block();
      ++output_number_;
      return;
    default:  // headings without a form of their own
      unmatched_line();
      return;
  }
}

void Walker::input_echo() {
  const std::string t = trimmed(line_);
  const std::string label = t.substr(0, std::min<std::size_t>(20, t.size()));
  const std::string name = t.size() > 20 ? t.substr(20) : std::string();
  echo_heading(label, name, true);
  next_line();
  // A line that already matches a marker is left for dispatch. Any other line is taken as the
  // problem title and put in slot 0, so that later lines can be matched against it.
  if (!is_marker_line(line_)) {
    std::string title = trimmed(line_);
    if (titles_.count < 2) collapse_blanks(title);
    titles_.slot[0] = title;
    group_heading(trimmed(line_));
    next_line();
  }
}

void Walker::command_echo() {
  const std::string t = trimmed(line_);
  // "The following lines were read from file" is 39 characters, so "... file run.ks8:" splits into
  // that label and " run.ks8:". The size test below keeps substr() from throwing on a shorter
  // line.
  const std::string label = t.substr(0, std::min<std::size_t>(39, t.size()));
  const std::string name = t.size() > 39 ? t.substr(39) : std::string();
  echo_heading(label, name, false);
  next_line();
  if (engine_mode_ == 1) {
    galvir_echo_titles();
    copy_commands(kEchoOutput);
    return;
  }
  titles_.count = 1;
  groups_known_ = false;
  capture_title();
  echo_by_kind();
  // The count starts at 1 but may grow while the first echo is read, so it is compared afresh on
  // each turn: a "Number of Groups" value of 3 keeps the loop going until three titles are filled.
  while (titles_.filled < titles_.count) {
    capture_title();
    echo_by_kind();
  }
}

void Walker::galvir_echo_titles() {
  if (classify_echo_line(titles_, line_) != kEchoData) {
    galvir_title_line(line_);
    std::string title = trimmed(line_);
    if (titles_.count < 2) collapse_blanks(title);
    titles_.store(title);
    next_line(1);
    while (classify_echo_line(titles_, line_) != kEchoData) {
      echo_line(line_);
      next_line(1);
    }
  }
  for (char& c : titles_.slot[0])
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

void Walker::capture_title() {
  for (;;) {
    const std::string t = trimmed(line_);
    bool text_follows = false;
    if (first_word_is_title(t, text_follows)) {
      // The word alone on its line means the title stands on the next one, so the loop goes round
      // again. Setting groups_known_ keeps a later "Number of Groups" line from changing the title
      // count.
      if (!text_follows) {
        echo_line(line_);
        groups_known_ = true;
        next_line(1);
        continue;
      }
      std::string title = trimmed(t.substr(5));
      if (titles_.count == 1 || collapse_title_words_) collapse_blanks(title);
      if (!(skip_options_titles_ && title.compare(0, 7, "OPTIONS") == 0)) titles_.store(title);
      captured_line(line_, true);
      next_line(1);
      return;
    }
    const bool options = options_line_whole_ && lower_head(t).compare(0, 7, "options") == 0;
    // Without the title word, the title ends at the first ";": "Model one; DA NI=2" gives "Model
    // one". With no ";" the whole line is taken.
    std::string title = options ? t : trimmed(t.substr(0, t.find(';')));
    if (titles_.count == 1) collapse_blanks(title);
    if (!(skip_options_titles_ && title.compare(0, 7, "OPTIONS") == 0)) titles_.store(title);
    captured_line(line_, false);
    next_line(1);
    return;
  }
}

int Walker::echo_until_kind() {
  int kind = classify_echo_line(titles_, line_);
  while (!in(kind, {kEchoData, kEchoObserved, kEchoGroup, kEchoOptions, kEchoTitleIs, kEchoSpssData,
                    kEchoSpss})) {
    // a TALMORE echo that names its data and variables in other words ends with its problem,
    // or at the first section of the report
    if (kind == kEchoEndOfProblem) {
      echo_line(line_);
      next_line(1);
      break;
    }
    // A section line ends the echo but stays in line_ for dispatch, whereas an end-of-problem line
    // is echoed and passed. A line matching a problem title is exempt and is echoed like the rest.
    if (const int s = section_match(line_); s != kNoMarker && s != kTitleLine) {
      kind = kEchoEndOfProblem;
      break;
    }
    echo_line(line_);
    next_line(1);
    kind = classify_echo_line(titles_, line_);
  }
  engine_mode_ = kind;
  return kind;
}

void Walker::echo_by_kind() {
  switch (echo_until_kind()) {
    case kEchoData:
    case kEchoSpss:
      copy_commands(kEchoOutput);
      commands_copied();
      if (!galvir_) {
        // the problem's title over the model summary, as the report shows it
        if (!is_blank(line_) && section_match(line_) == kTitleLine) group_heading(trimmed(line_));
        // Reads before echoing, so the title in line_ is not repeated. With six summary lines from
        // "Number of Input Variables" to "Number of Observations", the read after the loop gets
        // the line below them; unless that gives the number of groups, it stays current for
        // dispatch.
        for (int i = 0; i < 6; ++i) {
          next_line(1);
          echo_line(line_);
        }
        next_line(1);
        const std::string t = trimmed(line_);
        const bool groups_line = t.compare(0, 16, "Number of Groups") == 0;
        if (groups_line) {
          if (!groups_known_) {
            const std::string number = t.size() > 20 ? t.substr(20) : std::string();
            // strtol gives 0 for missing or unreadable digits, and the maximum turns that, or a
            // negative number, into one group.
            titles_.set_count(static_cast<unsigned>(std::max(1L, std::strtol(number.c_str(), nullptr, 10))));
          }
          groups_known_ = true;
          echo_line(line_);
        }
        summary_copied(groups_line);
        if (groups_line) next_line();
      }
      return;
    case kEchoObserved:
    case kEchoSpssData:
      copy_until("Covariance Matrix to be Analyzed");
      return;
    case kEchoGroup:
      // next_line() returns lines with text, so an empty stop text would match none of them and
      // the copy would miss its end.
      copy_until(titles_.slot[0].empty() ? std::string("Covariance Matrix to be Analyzed") : titles_.slot[0]);
      return;
    case kEchoTitleIs: {
      const std::string t = trimmed(line_);
      // Drops the first eight characters and the last one: 18 characters give substr(8, 9). The
      // size test also keeps size - 9 from wrapping below zero. line_ is unchanged, so the options
      // block below still gets this line.
      titles_.store(t.size() > 8 ? t.substr(8, t.size() - 9) : std::string());
      [[fallthrough]];
    }
    case kEchoOptions:
      block(kOptions);
      next_line();
      return;
    default:
      return;
  }
}

// Works in two passes. The first echoes commands, split at ";", until one of stop_kind or a marker
// line; the second echoes what remains up to a marker line. A stop command found by splitting is
// echoed at once, while one on a line without ";" is left for the second pass.
void Walker::copy_commands(int stop_kind) {
  bool stopped = false;
  for (;;) {
    std::size_t semi;
    while ((semi = line_.find(';')) != std::string::npos) {
      const std::string part = line_.substr(0, semi);
      echo_text(semi == 0 ? std::string(";") : part);
      if (semi > 0 && classify_echo_line(titles_, part) == stop_kind) {
        echo_text(line_.substr(semi));
        stopped = true;
        break;
      }
      line_ = line_.substr(semi + 1);
    }
    if (stopped) {
      next_line(1);
      break;
    }
    if (classify_echo_line(titles_, line_) == stop_kind || is_marker_line(line_)) break;
    echo_line(line_);
    next_line(1);
  }
  bool followed = false;
  for (;;) {
    if (notes_in_echo_ && !is_section_line(line_) && is_note_line(line_)) {
      note_block();
      continue;
    }
    if (is_marker_line(line_)) break;
    echo_line(line_);
    followed = true;
    next_line(1);
  }
  // Nothing was echoed in the second pass, as when a marker line directly follows a split stop
  // command, so the paragraph is ended explicitly.
  if (!followed) echo_paragraph_end();
}

// The opening line is copied before any test, so it cannot stop the copy or count as a group. Each
// later group line stores a title and raises the count: 1 on entry and two such lines make 3.
void Walker::copy_until(const std::string& stop_text) {
  for (;;) {
    copy_line(line_);
    next_line();
    const int kind = classify_echo_line(titles_, line_);
    if (kind == kEchoGroup) {
      std::string title = trimmed(line_);
      if (titles_.count < 2) collapse_blanks(title);
      titles_.store(title);
      titles_.set_count(titles_.count + 1);
    }
    if (kind == kEchoEndOfProblem) {
      copy_line(line_);
      end_of_echo_mark();
      next_line();
      return;
    }
    // Stored titles may have had their blanks collapsed, so the line is compared in both forms.
    // The end mark goes before this line, but after an end-of-problem line, which still belongs to
    // the echo.
    if (trimmed(line_) == stop_text || collapsed(trimmed(line_)) == stop_text) {
      end_of_echo_mark();
      copy_line(line_);
      next_line();
      return;
    }
  }
}

}  // namespace korout
