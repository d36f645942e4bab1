/*
 * Turns the sections and blocks of a listing into HTML, with the body going to out_ and a table of
 * contents to a second file. start opens that file and begins the page, dispatch chooses a
 * heading, section or block for the current line, and the blocks advance with next_line,
 * read_following or row_ends. Tags written through open wait on a stack, so next_line can finish
 * the page wherever the listing ends. end_document then appends the body to the contents file and
 * renames that file to the target. Without a contents file the body alone is the page.
 */
#include "html_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "shared/interrupt_cleanup.h"

namespace korout {
namespace {

// A form is chosen by its `before` pointer: callers pass kGrey.before, for example, and cell finds
// the matching `after` by address, not by text. The opening texts therefore have to differ, since
// two equal literals may share one address and the first in cell's table would then be taken.
struct CellForm {
  const char* before;
  const char* after;
};

constexpr CellForm kBlueLeft{
    "      <td align=\"left\" bgcolor=\"#0000FF\"><font face=\"Arial\" color=\"#FFFFFF\"><strong><small> ",
    " </small></strong></font></td>\n"};
constexpr CellForm kBlueRight{
    "      <td align=\"right\" bgcolor=\"#0000FF\"><font face=\"Arial\" color=\"#FFFFFF\"><strong><small> ",
    " </small></strong></font></td>\n"};
constexpr CellForm kBlueCentre{
    "      <td align=\"center\" bgcolor=\"#0000FF\"><font face=\"Arial\" color=\"#FFFFFF\"><strong><small> ",
    " </small></strong></font></td>\n"};
constexpr CellForm kGrey{
    "      <td align=\"center\" bgcolor=\"#C0C0C0\"><font face=\"Arial\" color=\"#000000\"><strong><small> ",
    " </small></strong></font></td>\n"};
constexpr CellForm kLightLabel{
    "      <td align=\"left\" bgcolor=\"#EEEEEE\"><font face=\"Arial\" color=\"#000000\"><strong><small> ",
    " </small></strong></font></td>\n"};
constexpr CellForm kCentre{"      <td align=\"center\"><font face=\"Arial\"><small> ", " </small></font></td>\n"};
constexpr CellForm kRight{"      <td align=\"right\"><font face=\"Arial\"><small> ", " </small></font></td>\n"};
// Written where a value is missing, so that the values after it stay under their own column heads.
constexpr const char* kEmptyCell = "      <td>&nbsp;</td>\n";
constexpr const char* kFrame =
    "\n<p></p>\n<table border=\"1\" cellpadding=\"5\" bgcolor=\"#FFFFFF\" bordercolordark=\"#000000\"\n"
    " bordercolorlight=\"#FFFFFF\" cellspacing=\"0\" style=\"margin-left: 75\">\n";
constexpr const char* kFrameEnd = "</table>\n<p></p>\n";
constexpr const char* kTextFrame = "<p style=\"margin-left: 50\"><small><font face=\"Arial\">\n";
constexpr const char* kTextFrameEnd = "</font></small></p>\n";
// The opening text ends inside a table cell. The echoed lines are written into that one cell, one
// below the other, until kEchoTableEnd closes the cell, the row and the table.
constexpr const char* kEchoTable =
    "\n<table border=\"1\" cellpadding=\"5\" bgcolor=\"#FFFFFF\" bordercolordark=\"#000000\"\n"
    " bordercolorlight=\"#FFFFFF\" cellspacing=\"0\" style=\"margin-left: 50\">\n   <tr>\n"
    "       <td align=\"left\" bgcolor=\"#FFFFFF\"><font face=\"Arial\" color=\"#000000\"><small>";
constexpr const char* kEchoTableEnd = "</small></font></td>\n   </tr>\n</table>\n";
constexpr const char* kNivoTable =
    "<br>\n<div align=\"center\"><center>\n<table cellPadding=\"5\" border=\"3\" bordercolorlight=\"#FFFFFF\" "
    "bordercolordark=\"#000000\">\n";
constexpr const char* kNivoTableEnd = "</table>\n</center></div>\n";
constexpr const char* kRowOpen = "   <tr>\n";
constexpr const char* kRowClose = "   </tr>\n";

// Keeps the columns of report text, because a browser folds a run of ordinary blanks into one. It
// has to run after html_escape: the other way round the "&" of each "&nbsp;" would be escaped and
// the entity would show as text.
std::string with_nbsp(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') out += "&nbsp;";
    else out += c;
  }
  return out;
}

// Cuts a row into a label of `label_width` characters and cells of `width` characters
// while at least width-1 characters remain; returns 1 + the non-blank cells.
int cut_row(const std::string& line, std::size_t label_width, std::size_t width, Cells& cells) {
  cells.clear();
  cells.push_back(piece(line, 1, label_width));
  int count = 1;
  for (std::size_t pos = label_width; pos < line.size() && line.size() - pos >= width - 1; pos += width) {
    if (cells.size() >= kRowCells) break;
    cells.push_back(piece(line, pos + 1, pos + width));
    if (!cells.back().empty()) ++count;
  }
  return count;
}

// A rule of a nivostat7 listing (the line arrives trimmed): a line of "-" or "=", or the border
// of a box ("+-----+", "|=====|", "+ -----+"), whatever its length.
bool is_nivostat_rule(const std::string& line) {
  if (line.find_first_not_of("+-=| ") != std::string::npos) return false;
  // At least three strokes are needed, so "+--+" with two dashes is not a rule, while "+ ---+" is.
  // An empty line passes the first test but has no strokes and gives false here.
  return std::count(line.begin(), line.end(), '-') + std::count(line.begin(), line.end(), '=') >= 3;
}

}  // namespace

// The text first goes through escape_text, and the characters of its result are then replaced one
// at a time. A double quote is turned into an entity for attribute values only; in running text it
// stands as it is.
std::string html_escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char ch : escape_text(2, text)) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) out += "&quot;";
        else out += ch;
        break;
      case '\x7F': out += "&#8962;"; break;  // the bar of a chart, as the report draws it
      // The cast to unsigned char matters for accented letters: where char is signed, a byte such
      // as 0xE9 is negative, would compare as less than 0x20 and would be blanked.
      default:
        // control characters have no place in a page
        out += static_cast<unsigned char>(ch) < 0x20 && ch != '\t' ? ' ' : ch;
    }
  }
  return out;
}

// The flags set here belong to the shared Walker and choose how it walks a listing for this
// format. They have to be in place before the walk begins.
HtmlWriter::HtmlWriter(std::FILE* in, std::FILE* out, std::string target, std::string contents)
    : Walker(in, out), target_(std::move(target)), contents_name_(std::move(contents)) {
  group_base_ = 1;
  notes_in_echo_ = true;
  parameter_text_style_ = kPlain;
  note_before_matrix_ = true;
  continued_tables_ = true;
  options_line_whole_ = true;
  skip_options_titles_ = true;
  collapse_title_words_ = true;
}

// contents_ is still open here only if end_document did not get as far as closing it, for example
// after an exception. The half-written contents file is then removed; after a finished document
// the pointer is null and the target is left alone.
HtmlWriter::~HtmlWriter() {
  if (contents_ != nullptr) {
    std::fclose(contents_);
    std::error_code ec;
    std::filesystem::remove(contents_name_, ec);
  }
}

// Without a contents file the text is dropped, so callers may write entries without asking first.
// They still test contents_ where the page itself needs an anchor or a link back.
void HtmlWriter::toc(std::string_view text) {
  if (contents_ != nullptr && !text.empty()) std::fwrite(text.data(), 1, text.size(), contents_);
}

// iteration_entry leaves its table row open so that further iterations can join it. Writers of
// other contents entries call this first, or their links would land inside the row of iteration
// cells. Calling it with no list open does nothing.
void HtmlWriter::close_iteration_list() {
  if (iteration_list_) toc("   </tr>\n</table>\n");
  iteration_list_ = false;
}

void HtmlWriter::start() {
  // the first line before the contents file: an empty listing leaves an empty page
  for (;;) {
    // The result is negative at the end of the listing, 0 for a blank line and positive for a line
    // with text. Blank lines at the top become breaks in the body.
    const int r = read_listing_line(in_, line_, false);
    if (r < 0) throw ListingEnded{};
    if (r > 0) break;
    put("<br>\n");
  }
  // no contents name, or one held by a folder or a device, leaves the page without contents
  std::error_code ec;
  // The type is looked at before fopen because opening with "w+" would empty a file or write into
  // a device. A missing name and a regular file are accepted. This has to come before start_page,
  // which decides by contents_ where the head of the page goes.
  const auto kind = std::filesystem::status(contents_name_, ec).type();
  if (!contents_name_.empty() &&
      (kind == std::filesystem::file_type::not_found || kind == std::filesystem::file_type::regular))
    contents_ = std::fopen(contents_name_.c_str(), "w+");
  // a report of DesignFit or a TRV engine, or one that opens with none of the headings, banners and
  // boxes of korvel87, galvir27 and nivostat7, has its own headings found by their form
  const std::string first = trimmed(line_);
  // The heading found here is used twice: to decide whether the listing is one of the known kinds,
  // and whether its first line will start the page by itself through date_form or
  // publisher_section.
  const int index = section_match(line_);
  const ReportEngine engine = find_engine();
  other_listing_ = engine == ReportEngine::Other ||
                   (engine == ReportEngine::Unknown && index == kNoMarker &&
                    find_marker(line_, markers_.nivostat) == kNoMarker && first.rfind("o-", 0) != 0);
  // a report that does not open with the date or the publisher's lines (nivostat7's banner, the
  // other engines) has its page started here
  if (index != 0 && index != 30) start_page("#E6FFFF");
}

namespace {

// The cast is needed because isalpha is undefined for negative values, which the bytes of accented
// letters are where char is signed.
bool has_letters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

// A rule under a heading: "-" or "=" (and blanks), at least about as long as the heading.
bool underlines(const std::string& rule, std::size_t heading_size) {
  const std::string t = trimmed(rule);
  // The rule must have three characters and three quarters of the heading's length. Under a
  // heading of 20 characters a rule of 15 passes (60 against 60) and one of 14 does not (56
  // against 60).
  if (t.size() < 3 || t.size() * 4 < heading_size * 3) return false;
  // The two searches are separate, so a line that mixes "-" and "=" is refused by both.
  return t.find_first_not_of("- ") == std::string::npos || t.find_first_not_of("= ") == std::string::npos;
}

// A title set apart by itself: indented, a few capitalised words with no numbers or values.
bool centred_title(const std::string& line) {
  const std::size_t start = line.find_first_not_of(' ');
  // Fewer than eight leading blanks count as ordinary indentation and not as centring.
  if (start == std::string::npos || start < 8) return false;
  const std::string t = trimmed(line);
  if (t.size() > 60 || !std::isupper(static_cast<unsigned char>(t[0])) ||
      t.find_first_of("0123456789:=*|") != std::string::npos)
    return false;
  // Words are counted as blanks plus one, which holds because a double blank is refused in the
  // next line. "Parameter Estimates" has one blank and two words and passes; a single word such as
  // "Results" does not.
  const std::size_t words = static_cast<std::size_t>(std::count(t.begin(), t.end(), ' ')) + 1;
  return words >= 2 && words <= 8 && t.find("  ") == std::string::npos;
}

}  // namespace

namespace {

// The word after `word` in `line` (blanks and "(" skipped), up to a blank, "," or ")".
std::string word_after(const std::string& line, std::size_t at) {
  // Returns an empty string when nothing but blanks and "(" follows. In "Module: TXK2 (6.02)",
  // starting after "TXK2", the blank and the bracket are skipped and the word ends before ")",
  // which gives "6.02".
  std::size_t b = line.find_first_not_of(" (", at);
  if (b == std::string::npos) return std::string();
  std::size_t e = line.find_first_of(" ,)", b);
  return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace

// Looks ahead through the listing for a known banner, starting with the line already in line_, and
// sets engine_title_ for the title of the page. The lines read go into a local buffer and the file
// position is put back at the end, so the walk itself does not notice. A stream that cannot tell
// its position is reported as Unknown, since the way back would be lost.
HtmlWriter::ReportEngine HtmlWriter::find_engine() {
  // the banner stands among the first lines of every report
  const long at = std::ftell(in_);
  if (at < 0) return ReportEngine::Unknown;
  struct Banner {
    const char* needle;
    const char* name;
    const char* version_after;  // the version is the word after this text (after the needle when empty)
    ReportEngine kind;
  };
  // The entries are tried from top to bottom on each line, and the first that fits decides. An
  // entry with an empty name takes its name from the word after the needle.
  static const Banner kBanners[] = {
      {"K O R V E L", "KORVEL", "", ReportEngine::Own},
      {"G A L V I R", "GALVIR", "", ReportEngine::Own},
      {"NIVOSTAT Module", "NIVOSTAT", "Version", ReportEngine::Own},
      {"DesignFit Version", "DesignFit", "", ReportEngine::Other},
      {"TRV ", "TRV", "", ReportEngine::Other},
      {"Module:", "", "", ReportEngine::Other},
  };
  ReportEngine found = ReportEngine::Unknown;
  std::string line = line_;
  // At most 80 lines are examined, the current one included. Blank lines count too; a negative
  // result from the reader ends the search early.
  for (int n = 0; n < 80 && found == ReportEngine::Unknown; ++n) {
    for (const Banner& b : kBanners) {
      const std::size_t p = line.find(b.needle);
      // a TRV report names its program on its "Program:" line
      if (p == std::string::npos || (b.kind == ReportEngine::Other && std::string_view(b.needle) == "TRV " &&
                                     line.find("Program:") == std::string::npos))
        continue;
      std::size_t v = p + std::string_view(b.needle).size();
      // Where a word such as "Version" stands between the name and the number, the search moves
      // behind it. If that word is missing, the text right after the needle is used.
      if (*b.version_after != '\0') {
        const std::size_t w = line.find(b.version_after, v);
        if (w != std::string::npos) v = w + std::string_view(b.version_after).size();
      }
      std::string name = b.name;
      std::string version = word_after(line, v);
      // The word read as the version is really the name here, so it is moved over and the version
      // is read again behind it. The example gives the name "TXK2" and the version "6.02", hence
      // the title "TXK2 6.02".
      if (name.empty()) {  // "Module: TXK2 (6.02)"
        name = version;
        const std::size_t after = line.find(name, v);
        version = after == std::string::npos ? std::string() : word_after(line, after + name.size());
      }
      if (name.empty()) continue;
      // A word that does not begin with a digit is no version number and is left out of the title.
      if (version.empty() || !std::isdigit(static_cast<unsigned char>(version[0]))) version.clear();
      engine_title_ = version.empty() ? name : name + " " + version;
      found = b.kind;
      break;
    }
    if (found != ReportEngine::Unknown || read_listing_line(in_, line, false) < 0) break;
  }
  // The seek also clears the end-of-file mark that a short listing may have set during the search.
  std::fseek(in_, at, SEEK_SET);
  return found;
}

// Recognises a heading by its form, with a look at the line after it: a boxed title, a title with
// a rule under it, or a centred title between blank lines. The listing is not advanced.
// `underlined` tells the caller that the next line is the heading's rule and has to be skipped
// too. Listings not marked by start as other_listing_ give false at once.
bool HtmlWriter::other_heading(std::string& text, bool& underlined) {
  underlined = false;
  if (!other_listing_) return false;
  const std::string t = trimmed(line_);
  if (t.size() > 80 || !has_letters(t) || is_rule_line(t)) return false;
  std::string next;
  int kind = 0;
  // kind follows the reader's convention: positive for a line with text, 0 for a blank one. With
  // no line to look at, the current line is not taken for a heading.
  if (!peek_line(next, kind)) return false;
  if (t.size() > 2 && t.front() == '|' && t.back() == '|') {
    // a boxed title: the box's one line, its frame under it (not a line of a banner's box)
    const std::string frame = trimmed(next);
    if (kind <= 0 || frame.size() < 3 || frame.find_first_not_of("o+*-=") != std::string::npos) return false;
    text = trimmed(t.substr(1, t.size() - 2));
    return has_letters(text);
  }
  // a heading stands after a blank line, begins with a letter and has no columns
  if (kind > 0 && blank_before_ && std::isalpha(static_cast<unsigned char>(t[0])) &&
      t.find("   ") == std::string::npos && underlines(next, t.size())) {
    text = t;
    underlined = true;
    return true;
  }
  // The centred form is the weakest sign, so it needs a blank line on both sides.
  if (kind == 0 && blank_before_ && centred_title(line_)) {
    text = t;
    return true;
  }
  return false;
}

// Moves to the next line that has text and writes a break for each blank line passed. At the end
// of the listing it finishes the document and throws ListingEnded, so the code after a call can
// rely on a line being there. Callers in the middle of a table need no handling of their own, as
// end_document closes what was opened through open.
void HtmlWriter::next_line(int) {
  blank_before_ = is_blank(line_);  // a block that ended at a blank line left the line empty
  for (;;) {
    const int r = read_listing_line(in_, line_, false);
    if (r < 0) {
      line_.clear();
      end_document();
      throw ListingEnded{};
    }
    // Rules of a nivostat7 listing are dropped here without a break and without counting as blank
    // lines. Because the line is trimmed first, what reaches the callers no longer has its left
    // margin.
    if (r > 0 && nivostat()) {
      trim_blanks(line_);
      if (is_nivostat_rule(line_)) continue;
    }
    if (r > 0) return;
    put("<br>\n");
    blank_before_ = true;
  }
}

void HtmlWriter::begin_document() {}

// Closes the open tags from the innermost outwards and ends the page. With a contents file, the
// finished body is then copied behind the contents and that file takes the target's name. placed_
// is set when this worked and failed_ when it did not; without a contents file neither is touched
// here.
void HtmlWriter::end_document() {
  while (!closers_.empty()) close();
  close_iteration_list();
  put("</body>\n</html>\n");
  if (contents_ == nullptr) return;
  // the body is copied as far as it was written: its end is taken before the rewind, which
  // clears the error flag
  bool ok = std::fflush(out_) == 0 && std::ferror(out_) == 0;
  const long size = std::ftell(out_);
  ok = ok && size >= 0;
  std::rewind(out_);
  char buf[65536];
  // The copy is limited to the size measured above and goes in pieces of the buffer's size: a body
  // of 150000 bytes takes two reads of 65536 and one of 18928. A short read or write ends the loop
  // with ok false.
  long left = ok ? size : 0;
  while (ok && left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<long>(left, sizeof buf));
    const std::size_t n = std::fread(buf, 1, want, out_);
    ok = n == want && std::fwrite(buf, 1, n, contents_) == n;
    left -= static_cast<long>(n);
  }
  // The calls stand before `ok` in these two conditions so that they run even after an earlier
  // failure. Otherwise the stream would be left open; clearing contents_ afterwards keeps the
  // destructor from closing it twice.
  ok = std::fflush(contents_) == 0 && std::ferror(contents_) == 0 && ok;
  ok = std::fclose(contents_) == 0 && ok;
  contents_ = nullptr;
  std::error_code ec;
  if (ok) {
    const engines::InterruptsHeld held;
    engines::outputsInPlace();
    std::filesystem::rename(contents_name_, target_, ec);
  }
  // ec is set by a failed rename and ok is false after a failed copy. Either way the incomplete
  // file is removed, so no stray contents file stays beside the target.
  if (!ok || ec) {
    std::filesystem::remove(contents_name_, ec);
    failed_ = true;
    return;
  }
  placed_ = true;
}

void HtmlWriter::blank_mark(int) { put("<br>\n"); }

void HtmlWriter::start_page(const char* background) {
  // The first call decides the background and the later ones do nothing, so date_form and
  // publisher_section may both call this without knowing which comes first.
  if (page_started_) return;
  page_started_ = true;
  const std::string bg = background;
  // the page's bytes are those of the report: code page 1252 text (see utf8_to_8bit)
  const std::string head = "<title>" + html_escape(engine_title_) +
                           " - Output File</title><meta http-equiv=\"Content-Type\" "
                           "content=\"text/html; charset=windows-1252\">";
  // With a contents file the head belongs there and the body gets none, because end_document puts
  // the body behind the contents in one page. Writing it to both would give the page two heads.
  if (contents_ != nullptr)
    toc("<html>\n<head>" + head + "</head><p></p>\n<body bgcolor=\"" + bg +
        "\">\n<big><font face=\"Times New Roman\"><big><strong>Table of Contents</strong></big></font></big><br>\n");
  else
    put("<html><p></p>\n<head>" + head + "</head><p></p>\n<body bgcolor=\"" + bg +
        "\">\nCouldn't create a Table of Contents (not a fatal error).\n");
}

// Sections can repeat within a report, and two equal anchors would make both links lead to the
// first one. The name is used as it is the first time; after that "SEC5" becomes "SEC5-2", then
// "SEC5-3".
std::string HtmlWriter::unique_anchor(std::string name) {
  if (anchors_.insert(name).second) return name;
  for (int i = 2;; ++i) {
    const std::string alt = name + "-" + std::to_string(i);
    if (anchors_.insert(alt).second) return alt;
  }
}

// The parts that would say nothing are left out: no OUT for the first output and no GRP for a
// report with one title. Section 14 of group 1 in the second output gives "OUT2GRP1SEC14", and in
// a plain report "SEC14".
std::string HtmlWriter::section_anchor(int index) const {
  std::string name;
  if (output_number_ > 1) name += "OUT" + std::to_string(output_number_);
  if (titles_.count > 1) name += "GRP" + std::to_string(current_group_);
  return name + "SEC" + std::to_string(index);
}

// The date marks the beginning of an output within the listing. A nivostat7 date goes into a small
// box of its own; the first output of other listings starts the page if nothing has done so yet,
// and a later one gets an entry in the contents.
void HtmlWriter::date_form(const std::string& text) {
  std::string t = text;
  if (nivostat()) {
    put("<br>\n<div align=\"center\"><center>\n<table bgcolor=\"#CCFEC7\" cellspacing=\"0\" cellpadding=\"3\">\n"
        "  <tr>\n    <td><small><font face=\"Arial\">" + html_escape(bars_to_blanks(t)) +
        "</font></small></td>\n  </tr>\n</table>\n</center></div>\n");
    return;
  }
  if (output_number_ == 1) {
    engine_mode_ = 0;
    if (!page_started_) {
      start_page("#E6FFFF");
      if (contents_ == nullptr) return;
    }
  } else if (contents_ != nullptr) {
    // The entry and the page point at each other: the contents hold "TOC-OUT2" with a link to
    // "OUT2", and the page holds "OUT2" with a link back.
    close_iteration_list();
    const std::string n = std::to_string(output_number_);
    const std::string anchor = unique_anchor("OUT" + n);
    toc("\n\n<br><br><br><font color=\"#800000\"><big><strong><font face=\"Arial\"><a name=\"TOC-" + anchor +
        "\"></a><a href=\"#" + anchor + "\">Output File " + n + "</a></font></strong></big></font><br><br>\n");
    put("<a name=\"" + anchor + "\"></a><p><big><strong><a href=\"#TOC-" + anchor +
        "\"><small>Back to TOC</small></a> </strong></big></p>\n");
  }
  // The small type opened here is closed by time_form, so the time has to follow the date.
  put("<p align=\"center\"><font face=\"Arial\"><small>" + html_escape(text) + "<br>\n");
}

void HtmlWriter::time_form(const std::string& text) { put(html_escape(text) + "<br>\n</small><br>\n"); }

void HtmlWriter::banner_form(const std::string& text) {
  put("<font color=\"#800000\"><big><big><strong>" + html_escape(text) + "</strong></big></big></font>");
}

void HtmlWriter::by_form(const std::string&) { put("<small><br>\nby<br></small>"); }

void HtmlWriter::authors_form() {
  put("<strong>the StatSuite project</strong><small> &amp; </small><strong>its contributors</strong><small><br>\n");
}

// The whole paragraph of lines is copied, beginning with the current one. The background given
// here takes effect only when these lines open the report, which is why start leaves the page to
// this method in that case.
void HtmlWriter::publisher_section() {
  start_page("#FFF2FE");
  // the report's own lines (what it says of its engine), not a text of the converter's
  put("<p align=\"center\"><small><font face=\"Arial\">");
  do {
    put(html_escape(trimmed(line_)) + "<br>\n");
  } while (read_following());
  put("</font></small></p>\n");
}

void HtmlWriter::group_heading(const std::string& text) {
  put("\n<p style=\"margin-left: 0\"><em><font face=\"Times New Roman\" color=\"#000000\"><strong>\n" +
      html_escape(text) + "</strong></font></em><br></p>\n");
}

// A continued heading is written smaller, with no anchor and no entry, because the section is
// already in the contents from its first part.
void HtmlWriter::heading(int index, const std::string& text, bool is_continued) {
  if (is_continued) {
    put("\n<table style=\"MARGIN-LEFT: 25px\">\n  <tr>\n    <td height=\"10\">&nbsp</td>\n  </tr>\n  <tr>\n"
        "    <td><strong><small>" + html_escape(text) + " (continued)</small></strong></td>\n  </tr>\n</table>\n");
    return;
  }
  named_heading(section_anchor(index), text, titles_.count > 1);
}

// Writes the heading into the page and, when there is a contents file, an entry that leads to it.
// Both sides use one anchor, with "TOC-" before it in the contents, so it is made unique once and
// then reused for the two links.
void HtmlWriter::named_heading(const std::string& name, const std::string& text, bool in_group) {
  put("\n<table style=\"MARGIN-LEFT: 25px\">\n  <tr>\n    <td height=\"20\">&nbsp</td>\n  </tr>\n  <tr>\n    <td>");
  const std::string anchor = contents_ != nullptr ? unique_anchor(name) : std::string();
  if (contents_ != nullptr) {
    close_iteration_list();
    toc("\n<br><br>&nbsp;&nbsp;&nbsp;&nbsp;<a name=\"TOC-" + anchor + "\"></a><a href=\"#" + anchor +
        "\"><small>" + html_escape(text) + "</small></a>");
    if (in_group) toc("<small> - in Group " + std::to_string(current_group_) + "</small>");
    put("<a name=\"" + anchor + "\"></a>");
  }
  put("<strong><big>" + html_escape(text) + "</big></strong>&nbsp;&nbsp;");
  if (contents_ != nullptr)
    put("<a href=\"#TOC-" + anchor + "\"><small>(back to TOC)</small></a>    </td>\n  </tr>\n</table>\n");
  else
    put("    </td>\n  </tr>\n</table>\n");
}

// Inside a parameter section the sub-headings are counted and filed under the section around them,
// whose number section() kept in section_index_. Elsewhere the index passed in is used and the
// count stays as it is.
void HtmlWriter::sub_heading(int index, const std::string& text, bool is_continued) {
  int section = index;
  if (in_parameter_section_) {
    ++sub_number_;
    section = section_index_;
  }
  if (is_continued) {
    put("\n<table style=\"MARGIN-LEFT: 50px\">\n  <tr>\n    <td height=\"5\">&nbsp</td>\n  </tr>\n  <tr>\n"
        "    <td><strong><small>" + html_escape(text) + " (continued)</small></strong></td>\n  </tr>\n</table>\n");
    return;
  }
  put("\n<table style=\"MARGIN-LEFT: 50px\">\n  <tr>\n    <td height=\"10\">&nbsp</td>\n  </tr>\n  <tr>\n    <td>");
  std::string name;
  // A third sub-heading of section 14 in group 2 gets "GRP2SEC14SUB3", and without groups
  // "SEC14SUB3". unique_anchor still adds a number if the same name comes up again.
  if (titles_.count > 1) name += "GRP" + std::to_string(titles_.met);
  name += "SEC" + std::to_string(section) + "SUB" + std::to_string(sub_number_);
  const std::string anchor = contents_ != nullptr ? unique_anchor(name) : std::string();
  if (contents_ != nullptr) {
    close_iteration_list();
    toc("<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;\n<a name=\"TOC-" + anchor +
        "\"></a><a href=\"#" + anchor + "\"><small>" + html_escape(text) + "</small></a>\n");
    put("<a name=\"" + anchor + "\"></a>");
  }
  put("<strong>" + html_escape(text) + "</strong>");
  if (contents_ != nullptr)
    put("&nbsp;&nbsp;<a href=\"#TOC-" + anchor + "\"><small>(back to TOC)</small></a>    </td>\n  </tr>\n</table>\n");
  else
    put("    </td>\n  </tr>\n</table>\n");
}

// Opens the paragraph that note_end closes. note_line adds lines in between, so the three have to
// be called in that order.
void HtmlWriter::note_begin(const std::string& text) {
  put("\n<p style=\"margin-left: 75\"><small><strong><em>" + html_escape(text) + "</em></strong></small><br>\n");
}

void HtmlWriter::note_line(const std::string& text) {
  put("<small><strong><em>" + html_escape(text) + "</em></strong></small><br>\n");
}

void HtmlWriter::note_end() { put("</p>\n"); }

// Nothing is written for this step, since command_echo writes the heading line and opens the table
// by itself.
void HtmlWriter::echo_heading(const std::string&, const std::string&, bool) {}

void HtmlWriter::echo_line(const std::string& text) {
  put("<font face=\"Courier New\">" + html_escape(text) + "</font><br>\n");
}

// Differs from echo_line in having no break at the end, so that what follows continues on the same
// line.
void HtmlWriter::echo_text(const std::string& text) {
  put("<font face=\"Courier New\">" + html_escape(text) + "</font>\n");
}

void HtmlWriter::echo_paragraph_end() {}

void HtmlWriter::copy_line(const std::string& text) { echo_line(text); }

void HtmlWriter::end_of_echo_mark() {}

void HtmlWriter::qplot_line(const std::string& text) { echo_line(text); }

void HtmlWriter::iteration_head(const std::string&) {}

void HtmlWriter::iteration_end() {}

void HtmlWriter::probit_heading(const std::string&, const std::string&) {}

void HtmlWriter::imputation_heading(const std::string&, const std::string&) {}

void HtmlWriter::correlations_line(const std::string& text) { echo_line(text); }

// Closes the innermost open tag, so the echo's table has to be the last thing opened. The flag
// lets command_echo and its cases find out whether that has already been done.
void HtmlWriter::close_echo_table() {
  close();
  echo_table_open_ = false;
}

// Writes the echo of the command lines into a table and collects the titles of the groups on the
// way. The first loop pass handles one problem, and the loop goes on while fewer titles are filled
// than the count asks for. The cases may close the table early, so the flag is tested before each
// later attempt to close it.
void HtmlWriter::command_echo() {
  put("<p align=\"left\"><br>\n<strong><font face=\"Arial\"><small>" + html_escape(trimmed(line_)) +
      "</small>\n</font></strong> </p><p></p>\n");
  // The step comes before the table is opened, so the breaks for blank lines fall outside the
  // table.
  next_line();
  open(kEchoTable, kEchoTableEnd);
  echo_table_open_ = true;
  if (engine_mode_ == 1) {
    galvir_echo_titles();
    copy_commands(kEchoOutput);
    close_echo_table();
    return;
  }
  titles_.count = 1;
  groups_known_ = false;
  do {
    capture_title();
    const int kind = echo_until_kind();
    switch (kind) {
      case kEchoData:
      case kEchoSpss:
        copy_commands(kEchoOutput);
        if (galvir_) break;
        // The table of the echo ends before the summary, which gets its own heading and frame.
        close_echo_table();
        group_heading(trimmed(line_));
        next_line();
        frame_begin();
        // Six lines follow, each cut at its first digit into a label and a value: "Number of
        // Iterations 12" gives "Number of Iterations" and "12". A line without a digit becomes a
        // label with an empty value.
        for (int i = 0; i < 6; ++i) {
          const std::string t = trimmed(line_);
          const std::size_t digit = t.find_first_of("0123456789");
          put(kRowOpen);
          cell(kLightLabel.before, digit == std::string::npos ? t : trimmed(t.substr(0, digit)));
          cell(kCentre.before, digit == std::string::npos ? std::string() : t.substr(digit));
          put(kRowClose);
          next_line();
        }
        if (const std::string t = trimmed(line_); t.compare(0, 16, "Number of Groups") == 0) {
          if (!groups_known_)
            titles_.set_count(static_cast<unsigned>(std::max(1L, std::strtol(piece(t, 21).c_str(), nullptr, 10))));
          groups_known_ = true;
          put(kRowOpen);
          cell(kLightLabel.before, piece(t, 1, 26));
          cell(kCentre.before, piece(t, 28));
          put(kRowClose);
          next_line();
        }
        frame_end();
        break;
      case kEchoObserved:
      case kEchoSpssData:
      case kEchoGroup:
        for (;;) {
          echo_line(line_);
          // The kind is taken before the step to the next line, so the line that ends the problem
          // is itself echoed before the loop stops. A group line met on the way, in an echo that
          // did not begin as one, stores its title and raises the count.
          const int k = classify_echo_line(titles_, line_);
          if (k == kEchoGroup && k != kind) {
            std::string title = trimmed(line_);
            if (titles_.count < 2) collapse_blanks(title);
            titles_.store(title);
            titles_.set_count(titles_.count + 1);
          }
          next_line();
          if (k == kEchoEndOfProblem) break;
        }
        close_echo_table();
        break;
      case kEchoTitleIs: {
        echo_line(line_);
        const std::string t = trimmed(line_);
        const std::size_t eq = t.find('=');
        // Takes the text between "=" and the last character, which is left out. For "TI = ABC;"
        // the length is 9 and "=" is at 3, so four characters from position 4 are cut and trimmed
        // to "ABC". The case then goes on into the options.
        titles_.slot[0] = trimmed(t.substr(eq + 1, t.size() - eq - 2));
        [[fallthrough]];
      }
      case kEchoOptions:
        block(kOptions);
        if (echo_table_open_) close_echo_table();
        break;
      default:
        break;
    }
    // The data cases are excepted because they look after the table themselves; for the other
    // kinds this closes what their case left open.
    if (echo_table_open_ && kind != kEchoData && kind != kEchoSpss) close_echo_table();
  } while (titles_.filled < titles_.count && !nivostat());
  if (echo_table_open_) close_echo_table();
}

void HtmlWriter::copy_commands(int stop_kind) { Walker::copy_commands(stop_kind); }

void HtmlWriter::input_echo() {
  put(" " + html_escape(trimmed(line_)) + " <br>\n");
  next_line();
  // A line that is itself a heading is no title and stays in line_ for the walk to handle.
  if (!is_marker_line(line_)) {
    std::string title = trimmed(line_);
    if (titles_.count < 2) collapse_blanks(title);
    titles_.slot[0] = title;
    group_heading(trimmed(line_));
    next_line();
  }
}

void HtmlWriter::matrix_begin() { frame_begin(); }

void HtmlWriter::matrix_end() { frame_end(); }

// Writes a tag and remembers the text that ends it. Tags that enclose calls of next_line should go
// through here, because end_document can close just those that are on the stack.
void HtmlWriter::open(const char* text, const char* closer) {
  put(text);
  closers_.push_back(closer);
}

// Ends the tag opened last, so calls have to be nested like the tags themselves. With nothing open
// it does nothing.
void HtmlWriter::close() {
  if (closers_.empty()) return;
  put(closers_.back());
  closers_.pop_back();
}

void HtmlWriter::frame_begin() { open(kFrame, kFrameEnd); }

void HtmlWriter::frame_end() { close(); }

void HtmlWriter::text_frame_blocks(int style, bool until_marker) {
  open(kTextFrame, kTextFrameEnd);
  if (until_marker) {
    next_line();
    std::string text;
    bool underlined = false;
    // The loop stops at a known heading or at one recognised by its form, and leaves that line for
    // dispatch.
    while (!is_marker_line(line_) && !other_heading(text, underlined)) {
      // A result of 0 means that the block took no line. The step forward is then needed, or the
      // loop would meet the same line again without end.
      if (block(style) == 0) next_line();
      advance_if_blank();
    }
  } else if (block(style) == 0) {
    next_line();
  }
  close();
}

// Chooses what to do with the current line. Outside nivostat7 listings, a heading found by its
// form is tried when no known heading matches, and the rest goes to Walker. In nivostat7 listings
// the number of the matching marker decides, after boxes that carry a section's name have been
// taken out.
void HtmlWriter::dispatch() {
  if (!nivostat()) {
    std::string text;
    bool underlined = false;
    if (other_listing_ && section_match(line_) == kNoMarker && other_heading(text, underlined)) {
      // The number is raised for each part, so the anchors run PART1, PART2 and so on. section_box
      // counts with the same number.
      named_heading("PART" + std::to_string(++part_number_), text, false);
      next_line();
      if (underlined) next_line();  // the rule under the heading
      return;
    }
    Walker::dispatch();
    return;
  }
  const int index = match_marker_plain(titles_, line_, markers_.nivostat);
  const std::string t = trimmed(line_);
  if (index == kNoMarker && t.size() > 2 && t.front() == '|' && t.back() == '|' && has_letters(t)) {
    section_box(t);  // a box of the report that names its section
    next_line();
    return;
  }
  if (index == kTitleLine || index == kNoMarker || index == 3) {
    unmatched_line();
    return;
  }
  // Marker numbers are multiplied by 1000 to form the codes of nivostat_line, which also serve as
  // block styles: marker 5 becomes 5000.
  nivostat_line(index * 1000);
}

void HtmlWriter::unmatched_line() {
  if (!nivostat() && is_note_line(line_)) {
    note_block();
    return;
  }
  if (block(kPlain) == 0) next_line();
}

// Handles the sections that need a page layout of their own and leaves the others to Walker. The
// number is kept in section_index_ first, because sub_heading needs it for its anchors.
void HtmlWriter::section(int index) {
  const std::string t = trimmed(line_);
  section_index_ = index;
  switch (index) {
    case 0:
      date_form(t);
      next_line();
      return;
    case 93:
      authors_form();
      next_line();
      return;
    // These sections run on as text over several blocks up to the next heading, whereas the group
    // below takes a single block.
    case 17: case 99: case 100: case 101: case 102:
      heading(index, t, false);
      text_frame_blocks(kLines, true);
      return;
    case 20: case 22: case 23: case 52: case 66: case 91: case 42:
      heading(index, t, false);
      next_line();
      text_frame_blocks(kPlain, false);
      return;
    case 27: case 62:
      heading(index, t, false);
      next_line();
      // Outside galvir27 the words of the first line become the grey head row, and the blocks
      // after it add their rows to the same table. In a galvir27 report each block gets a separate
      // frame.
      if (!galvir_) {
        frame_begin();
        Cells words;
        split_words(line_, words);
        row(words, 0, words.size(), kGrey.before);
        blocks_until_marker(index);
        frame_end();
        return;
      }
      if (is_note_line(line_)) note_block();
      while (!is_marker_line(line_)) {
        // the bivariate summary frames each of its pairs itself
        if (index != 62) frame_begin();
        block(index);
        if (index != 62) frame_end();
        advance_if_blank();
      }
      return;
    default:
      break;
  }
  Walker::section(index);
}

// --- nivostat7 listings

void HtmlWriter::box(const std::string& text) {
  std::string t = text;
  put("<br>\n\n<div align=\"center\"><center>\n<table bgcolor=\"#00FFFF\" bordercolorlight=\"#FFFFFF\" "
      "cellpadding=\"5\"\nbordercolordark=\"#000000\">\n  <tr>\n    <td><strong><small><font face=\"Arial\">" +
      html_escape(bars_to_blanks(t)) + "</font></small></strong></td>\n  </tr>\n</table>\n</center></div>\n");
}

// Writes a box that also serves as a heading: the text without its bars goes into the contents,
// and a link back is put under the box. Without a contents file it is the same as box.
void HtmlWriter::section_box(const std::string& text) {
  const std::string anchor = contents_ != nullptr ? unique_anchor("PART" + std::to_string(++part_number_)) : std::string();
  std::string words = text;
  words = trimmed(bars_to_blanks(words));
  if (contents_ != nullptr) {
    close_iteration_list();
    toc("\n<br><br>&nbsp;&nbsp;&nbsp;&nbsp;<a name=\"TOC-" + anchor + "\"></a><a href=\"#" + anchor + "\"><small>" +
        html_escape(words) + "</small></a>");
    put("<a name=\"" + anchor + "\"></a>");
  }
  box(text);
  if (contents_ != nullptr) put("<a href=\"#TOC-" + anchor + "\"><small>(back to TOC)</small></a>\n<br>\n");
}

// The code goes into the anchor, so repeated messages of one kind are told apart by unique_anchor:
// "OTHER9000", then "OTHER9000-2".
void HtmlWriter::other_entry(int code, const std::string& text) {
  const std::string anchor = contents_ != nullptr ? unique_anchor("OTHER" + std::to_string(code)) : std::string();
  if (contents_ != nullptr) {
    close_iteration_list();
    toc("\n<br><br>&nbsp;&nbsp;&nbsp;&nbsp;<a name=\"TOC-" + anchor + "\"></a><a href=\"#" + anchor + "\"><small>" +
        html_escape(text) + "</small></a>");
    put("<a name=\"" + anchor + "\"></a>");
  }
  put("<strong>" + html_escape(text) + "</strong>&nbsp;&nbsp;");
  if (contents_ != nullptr) put("<a href=\"#TOC-" + anchor + "\"><small>(back to TOC)</small></a>\n<br>\n");
}

void HtmlWriter::iteration_entry() {
  const std::string t = trimmed(line_);
  // The number is read from column 18 of the trimmed line onwards. Text that is no number gives 0
  // and is then treated like iteration 0.
  const long n = std::strtol(piece(t, 18).c_str(), nullptr, 10);
  // The first iteration opens a one-row table in the contents and the following ones add cells to
  // it. It stays open until another entry or the end of the document calls close_iteration_list.
  if (contents_ != nullptr && !iteration_list_) {
    iteration_list_ = true;
    toc("<p><strong>ITERATIONS</strong></p>\n<table  border=\"1\" bordercolorlight=\"#FFFFFF\" "
        "bordercolordark=\"#000000\" cellspacing=\"1\" cellpadding=\"6\">\n   <tr>\n");
  }
  const std::string anchor = contents_ != nullptr ? unique_anchor("ITER" + std::to_string(n)) : std::string();
  if (n == 0) {
    if (contents_ != nullptr) {
      toc("     <td bgcolor=\"#FF0000\">\t\t<small><font face=\"Arial\" color=\"#FFFFFF\"><strong><a name=\"TOC-" +
          anchor + "\"></a><a href=\"#" + anchor + "\">0</a></strong></font></small></td>\n");
      put("<a name=\"" + anchor + "\"></a>");
    }
    put("<strong>?</strong>&nbsp;&nbsp;");
  } else {
    if (contents_ != nullptr) {
      toc(n % 49 == 0 ? "     <td bgcolor=\"#CDCDCD\"><small><font face=\"Arial\"><strong><a name=\"TOC-"
                      : "     <td bgcolor=\"#FFFFFF\"> <small><font face=\"Arial\"><strong><a name=\"TOC-");
      toc(anchor + "\"></a><a href=\"#" + anchor + "\">" + std::to_string(n) + "</a></strong></font></small></td>\n");
      put("<a name=\"" + anchor + "\"></a>");
    }
    put("<strong>" + html_escape(t) + "</strong>&nbsp;&nbsp;");
  }
  if (contents_ != nullptr) put("<a href=\"#TOC-" + anchor + "\"><small>(back to TOC)</small></a>\n");
}

// Works on one marked line of a nivostat7 listing, with the marker's number times 1000 as the
// code. Most cases write the line as a box or an entry and then step on; where the marked line is
// already the head of a table, it is left in place for the block.
void HtmlWriter::nivostat_line(int code) {
  const std::string t = trimmed(line_);
  switch (code) {
    case 0:
      date_form(t);
      next_line();
      return;
    case 1000: case 6000: case 8000:
      if (code == 1000) box(t);
      else section_box(t);
      next_line();
      // A count followed by another count has no table under it, so the remaining counts are boxed
      // one by one and the method returns before the block.
      if (code == 1000 && match_marker_plain(titles_, line_, markers_.nivostat) == 1) {
        // the counts of the other levels ("NUMBER OF LEVEL 1 UNITS :     3766"), each whole
        while (match_marker_plain(titles_, line_, markers_.nivostat) == 1) {
          box(trimmed(line_));
          next_line();
        }
        return;
      }
      // The table after marker 6 has the column widths of style 10000, so it is cut with that
      // style. The other two codes are passed on unchanged.
      block(code == 6000 ? 10000 : code);
      return;
    case 2000:
      iteration_entry();
      next_line();
      return;
    case 4000:
      put("<br>\n<div align=\"center\"><center>\n<table border=\"2\" bgcolor=\"#FFFFD2\" bordercolorlight=\"#FFFFFF\" "
          "cellpadding=\"5\"\nbordercolordark=\"#000000\">\n  <tr>\n    <td><strong><small><font face=\"Arial\">" +
          html_escape(t) + "</font></small></strong></td>\n  </tr>\n</table>\n</center></div>\n");
      next_line();
      return;
    case 5000: {
      section_box(t);
      next_line();
      // Each paragraph of lines becomes a table of its own, with rows shaded in turn. A line that
      // repeats the problem's title is written between the tables and not as a row.
      while (find_marker(line_, markers_.nivostat) == kNoMarker && !is_note_line(line_)) {
        if (match_marker_plain(titles_, line_, markers_.nivostat) == kTitleLine) {
          put("<font color=\"#800000\"><strong><small>" + html_escape(trimmed(line_)) +
              "</small></strong></font>\n<br>\n");
          next_line();
          continue;
        }
        open(kNivoTable, kNivoTableEnd);
        bool grey = true;
        do {
          put(kRowOpen);
          put(std::string(grey ? "    <td bgcolor=\"#E4E4E4\">" : "    <td bgcolor=\"#FFFFFF\">") +
              "<font face=\"Courier New\">" + html_escape(trimmed(line_)) + "</font></td>\n");
          put(kRowClose);
          grey = !grey;
        } while (read_following() && find_marker(line_, markers_.nivostat) == kNoMarker && !is_note_line(line_));
        close();
        advance_if_blank();
      }
      return;
    }
    case 7000:
      section_box(t);
      next_line();
      put("<div align=\"center\"><center>\n<table bgcolor=\"#FFFFFF\" cellspacing=\"0\" cellpadding=\"12\" "
          "bordercolorlight=\"#DFDFDF\"\nborder=\"3\" bordercolordark=\"#000000\">\n  <tr>\n    <td><small><font "
          "face=\"Arial\">" + html_escape(trimmed(line_)) + "</font></small></td>\n  </tr>\n</table>\n</center></div>");
      next_line();
      return;
    case 9000: case 22000:
      other_entry(code, t);
      next_line();
      return;
    // No next_line here: the marked line is the head row, and nivostat_table_block cuts it as its
    // first line.
    case 10000: case 11000: case 12000: case 13000:
      block(code);
      return;
    case 14000: case 15000: case 16000: case 17000: case 18000: case 19000:
      box(t);
      next_line();
      // the tables of the matrix's column blocks; the problem's title or a message ends them
      while (find_marker(line_, markers_.nivostat) == kNoMarker && !is_note_line(line_) &&
             match_marker_plain(titles_, line_, markers_.nivostat) != kTitleLine) {
        open(kNivoTable, kNivoTableEnd);
        block(code);
        close();
        advance_if_blank();
      }
      return;
    case 20000: case 21000:
      // The first and the last character, the sides of the box, are cut off: "|ABC|" gives "ABC".
      // The length is tested first because the subtraction would wrap around for a shorter line.
      other_entry(code, t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string());
      next_line();
      return;
    default:
      unmatched_line();
      return;
  }
}

// --- blocks

void HtmlWriter::cell(const char* before, const std::string& text) {
  static const std::pair<const char*, const char*> forms[] = {
      {kBlueLeft.before, kBlueLeft.after},     {kBlueRight.before, kBlueRight.after},
      {kBlueCentre.before, kBlueCentre.after}, {kGrey.before, kGrey.after},
      {kLightLabel.before, kLightLabel.after}, {kCentre.before, kCentre.after},
      {kRight.before, kRight.after}};
  for (const auto& [b, a] : forms) {
    if (b == before) {
      put(b + html_escape(text) + a);
      return;
    }
  }
}

// Writes the cells from `from` up to but not including `to`, all in one form, as a complete table
// row.
void HtmlWriter::row(const Cells& c, std::size_t from, std::size_t to, const char* form) {
  put(kRowOpen);
  for (std::size_t i = from; i < to; ++i) cell(form, cell_at(c, i));
  put(kRowClose);
}

// The length of the bar is what counts: each of its characters is replaced by an "I", so a bar of
// five gives "IIIII". An empty bar gets a blank, which keeps the cell visible.
void HtmlWriter::bar_cell(const std::string& bar) {
  put("      <td align=\"left\" bgcolor=\"#FFFFFF\"><font face=\"Arial\" color=\"#000000\"><strong>" +
      (bar.empty() ? std::string("&nbsp") : std::string(bar.size(), 'I')) + "</strong></td>\n");
}

// Moves to the next line and tells whether the table is over. A do loop around it handles the
// current line first, while a loop that tests it first skips the current line, usually a head or a
// rule. When a heading ends the table, line_ still holds it for the caller.
bool HtmlWriter::row_ends() {
  if (!read_following()) return true;
  return is_marker_line(line_);
}

int HtmlWriter::unknown_block() {
  put(" ErrHTM: Unknown Block Style ! \\\\\n");
  return 999;
}

int HtmlWriter::other_block(int style) {
  switch (style) {
    case 1000: case 8000: case 10000: case 11000: case 12000: case 13000: return nivostat_table_block(style);
    case 14000: case 15000: case 16000: return cut_matrix_block(true, 11, 13);
    case 17000: case 18000: case 19000: return cut_matrix_block(true, 11, 10);
    default: return unknown_block();
  }
}

// Writes lines in a fixed-width font until a heading, a note or the end of the text, and returns
// how many were taken. A result of 0 means that the first line was already a heading; callers use
// it to step on by themselves.
int HtmlWriter::text_block(int style) {
  if (is_blank(line_)) next_line();
  open("<font face=\"Courier New\">\n", "</font>\n");
  int written = 0;
  for (;;) {
    if (!nivostat()) {
      const int s = section_match(line_);
      if (s != kNoMarker && s != 21) {
        close();
        return written;
      }
      if (is_note_line(line_)) {
        note_block();
        close();
        // The note counts as taken, so the result is not 0 and the caller does not skip the line
        // after it.
        return written + 1;
      }
    }
    // Plain text keeps its indentation, which with_nbsp then preserves in the page. The other
    // styles lose it.
    std::string text = style == kPlain ? line_ : trimmed(line_);
    // The title is cut out without its last character: "TITLE=ABC;" has 10 characters, so 3 are
    // taken from position 6, giving "ABC".
    if (style == kOptions && text.compare(0, 6, "TITLE=") == 0)
      titles_.slot[0] = text.size() > 6 ? text.substr(6, text.size() - 7) : std::string();
    put(with_nbsp(html_escape(text)) + "<br>\n");
    ++written;
    if (read_following()) {
      std::string heading_text;
      bool underlined = false;
      // With this cleared, other_heading can accept just a boxed title here, since its other two
      // forms ask for a blank line before them.
      blank_before_ = false;
      if (other_heading(heading_text, underlined)) {  // a heading right under the text
        close();
        return written;
      }
      continue;
    }
    next_line();
    // Options may contain blank lines, so the text goes on after one unless a nivostat7 marker
    // follows. Other styles end at the blank line.
    if (style == kOptions && find_marker(line_, markers_.nivostat) == kNoMarker) continue;
    close();
    return written;
  }
}

int HtmlWriter::cut_matrix_block(bool nivostat_cut, std::size_t label_width, std::size_t cell_width) {
  // nivostat7 lines arrive trimmed, so the fixed columns no longer hold: the names and the
  // values are the words of the lines
  if (nivostat_cut) return word_matrix_block();
  Cells head, r;
  const int count = nivostat_cut ? cut_row(line_, label_width, cell_width, head)
                                 : std::max(1, split_row(line_, head, cell_width, kMatrix));
  // The count includes the label column. It is kept for matrix_rows_block, which fills up later
  // rows of the same matrix to this width.
  column_count_ = static_cast<unsigned>(count);
  Cells names;
  for (std::size_t i = 1; i < head.size(); ++i)
    if (!head[i].empty()) names.push_back(head[i]);
  next_line();
  if (!nivostat_cut && is_rule_line(line_)) next_line();
  auto cut = [&](Cells& c) {
    if (nivostat_cut) cut_row(line_, label_width, cell_width, c);
    else split_row(line_, c, cell_width, kMatrix);
  };
  // The first row is cut ahead of the loop just to see whether the matrix has row labels, because
  // the head row needs an empty corner cell if it does. The loop cuts the same line again.
  cut(r);
  const bool labelled = !cell_at(r, 0).empty();
  const std::size_t columns = static_cast<std::size_t>(count - 1);
  put(kRowOpen);
  if (labelled) put(kEmptyCell);
  for (std::size_t i = 0; i < columns; ++i) cell(kBlueRight.before, cell_at(names, i));
  put(kRowClose);
  do {
    cut(r);
    put(kRowOpen);
    if (labelled) {
      if (cell_at(r, 0).empty()) put(kEmptyCell);
      else cell(kBlueLeft.before, cell_at(r, 0));
    }
    // Rows are written to the width of the head. The shorter rows of a triangular matrix are
    // filled with empty cells.
    for (std::size_t i = 1; i <= columns; ++i) {
      if (cell_at(r, i).empty()) put(kEmptyCell);
      else cell(kCentre.before, cell_at(r, i));
    }
    put(kRowClose);
  } while (!row_ends());
  return count;
}

int HtmlWriter::word_matrix_block() {
  auto words = [](const std::string& line) {
    Cells w;
    std::size_t pos = 0;
    while (pos < line.size()) {
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
      const std::size_t start = pos;
      while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
      if (pos > start) w.push_back(line.substr(start, pos - start));
    }
    return w;
  };
  // The first line holds just column names, so the table is one wider than their number and the
  // head row starts with an empty corner cell.
  const Cells names = words(line_);
  column_count_ = static_cast<unsigned>(names.size() + 1);
  put(kRowOpen);
  put(kEmptyCell);
  for (const std::string& n : names) cell(kBlueRight.before, n);
  put(kRowClose);
  next_line();
  do {
    const Cells r = words(line_);
    put(kRowOpen);
    if (r.empty()) put(kEmptyCell);
    else cell(kBlueLeft.before, r[0]);
    // The row is as wide as the larger of the names and its own values. With four names, "Y2 0.5
    // 1.0" gives the label, two values and two empty cells. The test for an empty row keeps the
    // unsigned subtraction from wrapping around.
    for (std::size_t i = 1; i <= std::max(names.size(), r.size() > 0 ? r.size() - 1 : 0); ++i) {
      if (i < r.size()) cell(kCentre.before, r[i]);
      else put(kEmptyCell);
    }
    put(kRowClose);
  } while (!row_ends());
  return static_cast<int>(column_count_);
}

// Continues a matrix without a head row of its own, so the width comes from column_count_ as the
// last matrix head left it. A row with more values than that is still written in full.
int HtmlWriter::matrix_rows_block() {
  Cells r;
  do {
    split_row(line_, r, 11, kMatrix);
    put(kRowOpen);
    if (cell_at(r, 0).empty()) put(kEmptyCell);
    else cell(kBlueLeft.before, cell_at(r, 0));
    const std::size_t values = std::max<std::size_t>(column_count_ > 0 ? column_count_ - 1 : 0, r.size() - 1);
    for (std::size_t i = 1; i <= values; ++i) {
      if (cell_at(r, i).empty()) put(kEmptyCell);
      else cell(kCentre.before, cell_at(r, i));
    }
    put(kRowClose);
  } while (!row_ends());
  return static_cast<int>(column_count_);
}

int HtmlWriter::iterations_block() {
  Cells w;
  bool first = true;
  do {
    split_words(line_, w);
    put(kRowOpen);
    // The rows after the first are continuation lines, and the empty cell moves their values to
    // the right of the first column.
    if (!first) put(kEmptyCell);
    for (const std::string& x : w) cell(kCentre.before, x);
    put(kRowClose);
    first = false;
  } while (!row_ends());
  return 0;
}

int HtmlWriter::ranked_block() {
  frame_begin();
  // The line that is current on entry is not written, as the loop reads before it writes. Columns
  // are cut at fixed places, and the last one runs from column 36 to the end of the line.
  while (read_following()) {
    if (is_section_line(line_)) break;
    if (is_note_line(line_)) {
      note_block();
      break;
    }
    put(kRowOpen);
    cell(kCentre.before, piece(line_, 1, 13));
    cell(kBlueLeft.before, piece(line_, 14, 22));
    cell(kCentre.before, piece(line_, 23, 26));
    cell(kBlueLeft.before, piece(line_, 27, 35));
    cell(kRight.before, piece(line_, 36));
    put(kRowClose);
  }
  frame_end();
  return 0;
}

int HtmlWriter::ordinal_block() {
  frame_begin();
  put(kRowOpen);
  cell(kBlueCentre.before, piece(line_, 1, 9));
  cell(kGrey.before, piece(line_, 10, 19));
  cell(kGrey.before, piece(line_, 20, 30));
  cell(kGrey.before, piece(line_, 31, 40));
  put(kRowClose);
  Cells w;
  // The head is cut by columns but the rows by words: three values and then the bar as the fourth
  // word. A row without a fourth word gets an empty bar.
  while (!row_ends()) {
    split_words(line_, w);
    put(kRowOpen);
    for (std::size_t i = 0; i < 3; ++i) cell(kCentre.before, cell_at(w, i));
    bar_cell(cell_at(w, 3));
    put(kRowClose);
  }
  frame_end();
  return 0;
}

int HtmlWriter::count_block() {
  Cells c;
  frame_begin();
  next_line();
  // A negative result is raised to 0 before the cast, which would otherwise turn it into a huge
  // number of cells.
  int n = std::max(0, split_row(line_, c, 10, kCountTable));
  row(c, 0, static_cast<std::size_t>(n), kBlueCentre.before);
  // Two steps: the first leaves the heads and the second passes the line between them and the
  // counts.
  next_line();
  next_line();
  n = std::max(0, split_row(line_, c, 10, kCountTable));
  row(c, 0, static_cast<std::size_t>(n), kCentre.before);
  frame_end();
  return 0;
}

int HtmlWriter::univariate_summary_block() {
  Cells c;
  frame_begin();
  next_line();
  split_fixed({9, 9, 10, 10, 10, 10, 9, 6, 9, 6}, line_, c);
  row(c, 0, 10, kGrey.before);
  next_line();
  while (!row_ends()) {
    split_fixed({9, 9, 10, 10, 10, 10, 9, 6, 9, 6}, line_, c);
    // This is a sentence that was cut at the column widths like the rows, which leaves "scaled w"
    // in the second cell. The cut is ignored and the line is written whole across all ten columns.
    if (cell_at(c, 1) == "scaled w") {
      // a note across the table, in a row of its own
      put(std::string(kRowOpen) +
          "   <td align=\"left\" bgColor=\"#FFFFFF\" colspan=\"10\"><font face=\"Arial\" color=\"#0000FF\"><small>"
          "<strong>" + html_escape(trimmed(line_)) + "\n</strong></small></font></td>\n" + kRowClose);
      continue;
    }
    put(kRowOpen);
    cell(kBlueLeft.before, cell_at(c, 0));
    for (std::size_t i = 1; i < 10; ++i) cell(kRight.before, cell_at(c, i));
    put(kRowClose);
  }
  frame_end();
  return 0;
}

int HtmlWriter::homogeneity_block() {
  Cells c;
  frame_begin();
  next_line();
  // The six widths are the same for the head and the rows, so a change has to be made in both
  // places or the values drift away from their heads.
  split_fixed({9, 4, 9, 9, 5, 8}, line_, c);
  row(c, 0, 6, kGrey.before);
  while (!row_ends()) {
    split_fixed({9, 4, 9, 9, 5, 8}, line_, c);
    row(c, 0, 6, kRight.before);
  }
  frame_end();
  return 0;
}

int HtmlWriter::missing_distribution_block() {
  // the notes over the table (the sample size), then its rows: the numbers of missing values
  // and the numbers of cases with them
  next_line();
  if (!is_count_row(line_)) note_block(true);
  frame_begin();
  Cells c;
  // The table lasts as long as the lines have the form of a count row. The first other line ends
  // it and is left in line_, unless the text ended there.
  while (is_count_row(line_)) {
    split_row(line_, c, 0, kMissingDistribution);
    put(kRowOpen);
    cell(kLightLabel.before, cell_at(c, 0));
    for (std::size_t i = 1; i < c.size(); ++i) cell(kCentre.before, c[i]);
    put(kRowClose);
    if (!read_following()) break;
  }
  frame_end();
  advance_if_blank();
  return 0;
}

int HtmlWriter::bivariate_distribution_block() {
  // The table has three head lines: the titles, a rule whose strokes show where each column group
  // lies, and the heads within the groups. The titles are kept until the rule and the sub-heads
  // have been read, since their spans depend on both.
  const std::string titles = line_;
  if (!read_following()) return 0;
  const std::vector<ColumnSpan> spans = column_spans(line_);
  next_line();
  Cells sub;
  std::vector<std::size_t> widths;
  split_spans(line_, spans, sub, &widths);
  frame_begin();
  put("\n   <tr>\n   <td>&nbsp;</td>\n");
  // Each title covers as many columns as its group has sub-heads, as counted in widths. The spans
  // count from 0 and exclude their end while piece counts from 1 and includes it, so a span from
  // 10 to 20 becomes columns 11 to 20.
  for (std::size_t g = 0; g < spans.size(); ++g)
    put("   <td colspan=\"" + std::to_string(widths[g]) +
        "\" bgcolor=\"#0000FF\"><p align=\"center\"><font face=\"Arial\"\n    color=\"#FFFFFF\"><small><strong>" +
        html_escape(piece(titles, spans[g].from + 1, spans[g].to)) + "</strong></small></font></td>\n");
  put(kRowClose);
  put(kRowOpen);
  cell(kBlueCentre.before, cell_at(sub, 0));
  for (std::size_t i = 1; i < sub.size(); ++i) cell(kGrey.before, sub[i]);
  put(kRowClose);
  next_line();  // the rule under the sub-heads
  Cells c;
  while (!row_ends()) {
    split_spans(line_, spans, c);
    put(kRowOpen);
    cell(kGrey.before, cell_at(c, 0));
    for (std::size_t i = 1; i < c.size(); ++i) cell(kCentre.before, c[i]);
    put(kRowClose);
  }
  frame_end();
  return 0;
}

int HtmlWriter::correlation_tests_block() {
  // The upper head row covers four, three and two columns, which makes the nine into which the
  // lines below are cut.
  frame_begin();
  put(std::string(kRowOpen) + "    <td colspan=\"4\"><font face=\"Arial\"><small>&nbsp</small></font></td>\n"
      "    <td colspan=\"3\" align=\"center\" bgcolor=\"#000000\"><font color=\"#FFFFFF\"><strong><font "
      "face=\"Arial\"><small>\n" + html_escape(piece(line_, 38, 59)) + "</small></font></strong></td>\n"
      "    <td colspan=\"2\" align=\"center\" bgcolor=\"#000000\"><font color=\"#FFFFFF\"><strong><font "
      "face=\"Arial\"><small>\n" + html_escape(piece(line_, 63, 79)) + "</small></font></strong></td>\n" + kRowClose);
  Cells c;
  next_line();
  split_fixed({9, 4, 9, 12, 10, 6, 8, 12, 9}, line_, c);
  row(c, 0, 9, kGrey.before);
  // The first step leaves the heads and the second passes the line under them, so that the loop
  // begins on the first row.
  next_line();
  next_line();
  do {
    split_fixed({9, 4, 9, 12, 10, 6, 8, 12, 9}, line_, c);
    put(std::string(kRowOpen) +
        "      <td align=\"left\" bgcolor=\"#0000FF\"><font color=\"#FFFFFF\"><strong><font face=\"Arial\"><small>" +
        html_escape(cell_at(c, 0)) + "</small></font></strong></font></td>\n      <td align=\"left\"><font face=\"Arial\">"
        "<small>" + html_escape(cell_at(c, 1)) + "</small></font></td>\n      <td align=\"right\" bgcolor=\"#0000FF\"><font "
        "color=\"#FFFFFF\"><strong><font face=\"Arial\"><small>" + html_escape(cell_at(c, 2)) +
        "</small></font></strong></font></td>\n");
    for (std::size_t i = 3; i < 9; ++i) {
      if (cell_at(c, i).empty()) put(kEmptyCell);
      else cell(kCentre.before, c[i]);
    }
    put(kRowClose);
  } while (!row_ends());
  frame_end();
  return 0;
}

int HtmlWriter::histogram_block() {
  frame_begin();
  put(std::string(kRowOpen) +
      "      <td align=\"left\" colspan=\"4\" bgcolor=\"#0000FF\"><font face=\"Arial\" color=\"#FFFFFF\"><strong><small>" +
      html_escape(piece(line_, 1, 9)) + "</small></strong></td>\n" + kRowClose);
  next_line();
  put(kRowOpen);
  cell(kGrey.before, piece(line_, 1, 10));
  cell(kGrey.before, piece(line_, 11, 21));
  cell(kGrey.before, piece(line_, 22, 39));
  cell(kGrey.before, "Bar Chart");
  put(kRowClose);
  Cells w;
  while (!row_ends()) {
    split_words(line_, w);
    put(kRowOpen);
    for (std::size_t i = 0; i < 3; ++i) cell(kCentre.before, cell_at(w, i));
    // The bar is taken only from a row of exactly four words. With three words there is no bar and
    // the cell stays blank.
    bar_cell(w.size() == 4 ? w[3] : std::string());
    put(kRowClose);
  }
  frame_end();
  return 0;
}

int HtmlWriter::univariate_normality_block() {
  frame_begin();
  next_line();
  put(std::string(kRowOpen) + "   <td>&nbsp;</td>\n");
  // The three titles span two columns each, beside one empty cell, for seven columns in all. Their
  // ranges follow the widths below: 9+8+8 ends at column 25, and 10+8 more at column 43.
  for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{1, 25}, {26, 43}, {44, 66}})
    put("   <td align=\"center\" bgColor=\"#000000\" colspan=\"2\"><font face=\"Arial\" color=\"#FFFFFF\"><small><strong>" +
        html_escape(piece(line_, from, to)) + "\n</strong></small></font></td>");
  put(kRowClose);
  Cells c;
  next_line();
  split_fixed({9, 8, 8, 10, 8, 13, 8}, line_, c);
  row(c, 0, 7, kGrey.before);
  next_line();
  do {
    split_fixed({9, 8, 8, 10, 8, 13, 8}, line_, c);
    put(kRowOpen);
    cell(kBlueLeft.before, cell_at(c, 0));
    for (std::size_t i = 1; i < 7; ++i) cell(kRight.before, cell_at(c, i));
    put(kRowClose);
  } while (!row_ends());
  frame_end();
  return 0;
}

int HtmlWriter::multivariate_normality_block() {
  frame_begin();
  next_line();
  put(kRowOpen);
  // The last number of each entry is the columns that the title covers; 3+3+2 gives the eight of
  // the rows below.
  for (const auto& [from, to, span] : {std::tuple<std::size_t, std::size_t, int>{1, 29, 3}, {30, 56, 3}, {57, 81, 2}})
    put("   <td align=\"center\" bgColor=\"#000000\" colspan=\"" + std::to_string(span) +
        "\"><font face=\"Arial\" color=\"#FFFFFF\"><small><strong>" + html_escape(piece(line_, from, to)) +
        "\n</strong></small></font></td>");
  put(kRowClose);
  Cells c;
  next_line();
  split_fixed({11, 9, 8, 10, 9, 8, 16, 8}, line_, c);
  row(c, 0, 8, kGrey.before);
  next_line();
  next_line();
  do {
    split_fixed({11, 9, 8, 10, 9, 8, 16, 8}, line_, c);
    row(c, 0, 8, kRight.before);
  } while (!row_ends());
  frame_end();
  return 0;
}

int HtmlWriter::regressions_block() {
  auto pieces = [](const std::string& text, std::size_t from, Cells& out) {
    // Cuts values of nine characters each until the text ends or the row is full. With 40
    // characters and a start at 14 the pieces are 14 to 22, 23 to 31 and 32 to 40.
    for (std::size_t p = from; p <= text.size() && out.size() < kRowCells; p += 9) out.push_back(piece(text, p, p + 8));
  };
  frame_begin();
  Cells head{piece(line_, 1, 12)};
  pieces(line_, 14, head);
  put(kRowOpen);
  cell(kBlueLeft.before, head[0]);
  for (std::size_t i = 1; i < head.size(); ++i) cell(kBlueRight.before, head[i]);
  put(kRowClose);
  // Three lines of values always follow the heads here. They are read with next_line, so blank
  // lines between them are passed over.
  for (int r = 0; r < 3; ++r) {
    next_line();
    Cells c{piece(line_, 1, 13)};
    pieces(line_, 14, c);
    put(kRowOpen);
    cell(kLightLabel.before, c[0]);
    for (std::size_t i = 1; i < c.size(); ++i) cell(kRight.before, c[i]);
    put(kRowClose);
  }
  frame_end();
  // Called after the frame is closed, so that the notes stand under the table and not in it.
  regression_notes(2);
  return 0;
}

int HtmlWriter::bivariate_summary_block() {
  // Each pass writes the table of one pair of variables. The line that ends a table is either a
  // heading, which ends the block, or the first line of the next pair.
  for (;;) {
    frame_begin();
    put(std::string(kRowOpen) +
        "      <td align=\"left\" colspan=\"4\" bgcolor=\"#0000FF\"><small><font face=\"Arial\"><font "
        "color=\"#FFFFFF\"><strong>" + html_escape(piece(line_, 1, 9)) + "<em> " + html_escape(piece(line_, 10, 14)) +
        " </em>\n" + html_escape(piece(line_, 15, 22)) + "</strong></font></font></small></td>\n" + kRowClose);
    Cells c;
    next_line();
    next_line();
    split_fixed({9, 25, 7, 20}, line_, c);
    row(c, 0, 4, kGrey.before);
    next_line();
    next_line();
    const bool versus = line_.find("vs.") != std::string::npos;
    for (;;) {
      split_words(line_, c);
      // Rows are recognised by a number as their first word, so the loop needs no count of them.
      if (c.empty() || !is_number(c[0])) break;
      if (!versus) row(c, 0, c.size(), kCentre.before);
      next_line();
    }
    put(std::string(kRowOpen) + "   <td>&nbsp;</td>\n   <td>&nbsp;</td>\n   <td>&nbsp;</td>\n   <td>&nbsp;</td>\n" +
        kRowClose);
    frame_end();
    if (is_marker_line(line_)) return 0;
  }
}

int HtmlWriter::suggestion_block() {
  Cells c;
  frame_begin();
  next_line();
  split_fixed({9, 10, 24, 16}, line_, c);
  row(c, 0, 4, kGrey.before);
  while (!row_ends()) {
    // With several groups the last column is read seven characters wider, from column 44 to 66
    // instead of 59. The head keeps its width in both cases.
    if (titles_.count > 1) split_fixed({9, 10, 24, 23}, line_, c);
    else split_fixed({9, 10, 24, 16}, line_, c);
    row(c, 0, 4, kCentre.before);
  }
  frame_end();
  return 0;
}

int HtmlWriter::nivostat_table_block(int style) {
  Cells c;
  auto cut = [&] {
    // The widths depend on the style alone and apply to the head and the rows. Style 10000 also
    // serves the table under marker 6, which nivostat_line sends here with that code.
    if (style == 10000) split_fixed({13, 21, 14, 14, 15}, line_, c);
    else split_fixed({21, 20, 13, 13, 12}, line_, c);
  };
  open(kNivoTable, kNivoTableEnd);
  cut();
  row(c, 0, 5, kGrey.before);
  // The loop reads with read_following and so ends with the paragraph. Rules therefore have to be
  // passed over here; next_line would have dropped them itself.
  while (read_following()) {
    const std::string t = trimmed(line_);
    if (is_nivostat_rule(t)) continue;  // the rule under the heads
    if (t.front() == '(') {               // a remark on the table, across it
      put(std::string(kRowOpen) + "      <td colspan=\"5\"><font face=\"Arial\"><small> " + html_escape(t) +
          " </small></font></td>\n" + kRowClose);
      continue;
    }
    cut();
    put(kRowOpen);
    cell(kBlueLeft.before, cell_at(c, 0));
    for (std::size_t i = 1; i < 5; ++i) cell(kRight.before, cell_at(c, i));
    put(kRowClose);
  }
  close();
  return 0;
}

}  // namespace korout
