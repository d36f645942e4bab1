// Every export of one report of each engine opened by its own program: the LaTeX document
// typeset by pdflatex (its text read back with pdftotext), the HTML page loaded by a headless
// Chromium (its text read from the DOM the browser built), the RTF document read by LibreOffice.
// The words and numbers of the report must all stand in the document's text, in the report's
// order.  A program that is not installed skips its part with a message.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conversion_test_util.h"

namespace {

using namespace korout::testing;

// The first of the programs found on the PATH, or "".
std::string installed(std::initializer_list<const char*> names) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  for (const char* name : names) {
    std::string dirs = path;
    for (std::size_t at = 0; at <= dirs.size();) {
      std::size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      const std::filesystem::path candidate = std::filesystem::path(dirs.substr(at, end - at)) / name;
      std::error_code ec;
      if (!dirs.substr(at, end - at).empty() && std::filesystem::is_regular_file(candidate, ec) &&
          access(candidate.c_str(), X_OK) == 0)
        return candidate.string();
      at = end + 1;
    }
  }
  return {};
}

// Runs a shell command in `dir` (standard input empty, what it writes to dir/log); its exit
// status (-1 when it did not end).
int run(const TempDir& dir, const std::string& command) {
  const std::string line = "cd '" + dir.path().string() + "' && ( " + command + " ) > log 2>&1 < /dev/null";
  const int status = std::system(line.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The words and numbers of a text (UTF-8), in lower case: the superscript two as "2", the bars of
// charts, box lines and non-breaking blanks as blanks, a word a typesetter hyphenated at a line's
// end joined again.
std::vector<std::string> words(std::string text) {
  auto replace_all = [&text](const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  replace_all("\xC2\xB2", "2");
  replace_all("\xE2\x8C\x82", " ");
  replace_all("\xC2\xA0", " ");
  replace_all("-\n", "");
  std::vector<std::string> out;
  std::string w;
  auto digit = [&](std::size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    const bool alnum = (static_cast<unsigned char>(c) < 0x80 && std::isalnum(static_cast<unsigned char>(c))) != 0;
    // a minus sign before a number, a decimal point and an exponent's sign inside one
    const bool sign = c == '-' && w.empty() && digit(i + 1);
    const bool point = c == '.' && !w.empty() && digit(i + 1) && std::isdigit(static_cast<unsigned char>(w.back()));
    const bool exponent_sign = (c == '-' || c == '+') && !w.empty() && (w.back() == 'e' || w.back() == 'E') &&
                               w.size() > 1 && digit(i + 1);
    if (alnum || sign || point || exponent_sign) {
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!w.empty()) {
      out.push_back(w);
      w.clear();
    }
  }
  return out;
}

// The words of `report` that the longest common subsequence with `document` leaves out, each
// with the report words before it.
std::vector<std::string> left_out(const std::vector<std::string>& report, const std::vector<std::string>& document) {
  const std::size_t n = report.size(), m = document.size();
  std::vector<std::uint16_t> lcs((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return lcs[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = report[i] == document[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                          : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<std::string> missing;
  std::size_t i = 0, j = 0;
  auto note = [&](std::size_t k) {
    std::string context;
    for (std::size_t b = k >= 4 ? k - 4 : 0; b < k; ++b) context += report[b] + " ";
    missing.push_back("'" + report[k] + "' after: " + context);
  };
  while (i < n && j < m) {
    if (report[i] == document[j]) {
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      note(i++);
    } else {
      ++j;
    }
  }
  while (i < n) note(i++);
  return missing;
}

void expect_whole(const std::string& report, const std::string& document, const std::string& what) {
  const std::vector<std::string> r = words(report), d = words(document);
  ASSERT_LT(r.size(), 60000u);
  ASSERT_LT(d.size(), 60000u);
  const std::vector<std::string> missing = left_out(r, d);
  std::string shown;
  for (std::size_t k = 0; k < missing.size() && k < 12; ++k) shown += "\n  " + missing[k];
  EXPECT_TRUE(missing.empty()) << what << ": " << missing.size() << " of the report's " << r.size()
                               << " words are not in the document's text:" << shown;
}

struct Report {
  const char* name;     // the document's name: the engine
  const char* fixture;
  const char* title;    // the page title's first word
};

// One report of each engine: korvel87 (TALMORE equations with R², reduced form), galvir27
// (histograms, missing values), nivostat7, DesignFit, TRV2S, and another korvel87 report
// (iterations, Q-plot, modification indices).
const Report kReports[] = {
    {"korvel87", "brandsma/korvel.OUT", "KORVEL"},    {"galvir27", "brandsma/galvir.OUT", "GALVIR"},
    {"nivostat7", "brandsma/nivostat.OUT", "NIVOSTAT"}, {"DesignFit", "brandsma/designfit.OUT", "DesignFit"},
    {"TRV2S", "engines/trv2s.OUT", "TRV"},               {"korvel87b", "hs1939/technical.OUT", "KORVEL"},
};

// Every report converted into `dir` with `code`, as NAME.OUT.
void convert_all(const TempDir& dir, int32_t code) {
  for (const Report& r : kReports) {
    dir.put(std::string(r.name) + ".OUT", fixture(r.fixture));
    ASSERT_EQ(convert(dir, std::string(r.name) + ".OUT", code), 1) << r.name;
  }
}

// The programs start at once, one a document, each in its own folder ("$D" in `command`); the
// test waits for them all.  The status of each.
std::vector<int> run_each(const TempDir& dir, const std::string& command) {
  std::string script = "T=$PWD; for D in";
  for (const Report& r : kReports) script += std::string(" ") + r.name;
  script += "; do ( " + command + " ; echo $? > \"$T/$D.status\" ) > \"$D.log\" 2>&1 & done; wait";
  run(dir, script);
  std::vector<int> status;
  for (const Report& r : kReports) {
    const std::string s = dir.get(std::string(r.name) + ".status");
    status.push_back(s.empty() ? -1 : std::atoi(s.c_str()));
  }
  return status;
}

TEST(ExportOpens, EveryLatexDocumentTypesetsWithItsReportsText) {
  const std::string pdflatex = installed({"pdflatex"});
  if (pdflatex.empty()) GTEST_SKIP() << "pdflatex is not installed (Debian: texlive-latex-base, lmodern)";
  const std::string pdftotext = installed({"pdftotext"});
  TempDir dir;
  convert_all(dir, kOutconvLatex);
  // a document that typesets without an error
  const std::vector<int> status = run_each(
      dir, "mkdir \"$D.d\" && cd \"$D.d\" && " + pdflatex + " -interaction=nonstopmode -halt-on-error ../\"$D.TEX\"" +
               (pdftotext.empty() ? std::string() : " && " + pdftotext + " -layout \"$D.pdf\" \"$D.txt\""));
  for (std::size_t k = 0; k < std::size(kReports); ++k) {
    const std::string name = kReports[k].name;
    SCOPED_TRACE(name);
    EXPECT_EQ(status[k], 0) << dir.get(name + ".log").substr(0, 3000);
    if (!pdftotext.empty() && status[k] == 0)
      expect_whole(fixture(kReports[k].fixture), dir.get(name + ".d/" + name + ".txt"), "the typeset document");
  }
  if (pdftotext.empty()) GTEST_SKIP() << "pdftotext is not installed (Debian: poppler-utils): the text is not checked";
}

// The text of a page as the browser holds it (UTF-8): tags out, entities resolved.
std::string page_text(const std::string& dom) {
  std::string text;
  for (std::size_t i = 0; i < dom.size();) {
    if (dom[i] == '<') {
      const std::size_t end = dom.find('>', i);
      text += ' ';
      i = end == std::string::npos ? dom.size() : end + 1;
    } else if (dom[i] == '&') {
      const std::size_t end = dom.find(';', i);
      const std::string entity = end == std::string::npos ? std::string() : dom.substr(i, end - i + 1);
      text += entity == "&amp;" ? "&" : entity == "&lt;" ? "<" : entity == "&gt;" ? ">" : entity == "&nbsp;" ? " " : "";
      i = end == std::string::npos ? dom.size() : end + 1;
    } else {
      text += dom[i++];
    }
  }
  return text;
}

TEST(ExportOpens, EveryHtmlPageLoadsInABrowserWithItsReportsText) {
  const std::string browser = installed({"chromium", "chromium-browser", "google-chrome"});
  if (browser.empty()) GTEST_SKIP() << "no Chromium is installed (Debian: chromium)";
  TempDir dir;
  convert_all(dir, kOutconvHtml);
  // One start of the browser loads every page as a document of its own (the browser finds its
  // character set in it) and sets down the character set, the title and the text of each.
  std::string pages;
  for (const Report& r : kReports) pages += std::string(pages.empty() ? "" : ", ") + "\"" + r.name + ".HTM\"";
  dir.put("pages.html",
          "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>\n"
          "for (const name of [" + pages + "]) {\n"
          "  const x = new XMLHttpRequest();\n"
          "  x.open(\"GET\", name);\n"
          "  x.responseType = \"document\";\n"
          "  x.onloadend = () => {\n"
          "    const d = x.responseXML, pre = document.createElement(\"pre\");\n"
          "    pre.id = name;\n"
          "    pre.textContent = d && d.body ? d.characterSet + \"\\n\" + d.title + \"\\n\" + d.body.textContent : \"UNREAD\";\n"
          "    document.body.appendChild(pre);\n"
          "  };\n"
          "  x.send();\n"
          "}\n"
          "</script></head><body></body></html>\n");
  ASSERT_EQ(run(dir, browser + " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                               "--disable-background-networking --disable-component-update --disable-sync "
                               "--allow-file-access-from-files --virtual-time-budget=20000 "
                               "--user-data-dir=\"$PWD/profile\" --dump-dom \"file://$PWD/pages.html\" > dom.html"),
            0)
      << dir.get("log").substr(0, 3000);
  const std::string dom = dir.get("dom.html");
  for (const Report& r : kReports) {
    SCOPED_TRACE(r.name);
    const std::string open = std::string("<pre id=\"") + r.name + ".HTM\">";
    const std::size_t at = dom.find(open);
    ASSERT_NE(at, std::string::npos) << dom.substr(0, 2000);
    const std::size_t end = dom.find("</pre>", at);
    const std::string text = page_text(dom.substr(at + open.size(), end - at - open.size()));
    // the character set the page declares, and its title: the report's engine
    EXPECT_EQ(text.rfind("windows-1252\n" + std::string(r.title), 0), 0u) << text.substr(0, 80);
    const std::string report = fixture(r.fixture);
    expect_whole(report, text, "the page's text");
    // the characters beyond ASCII read as the report's
    if (report.find("R\xC2\xB2") != std::string::npos) {
      EXPECT_NE(text.find("R\xC2\xB2"), std::string::npos);
    }
  }
}

TEST(ExportOpens, EveryRtfDocumentOpensInAWordProcessorWithItsReportsText) {
  const std::string office = installed({"soffice", "libreoffice"});
  if (office.empty())
    GTEST_SKIP() << "LibreOffice is not installed (Debian: libreoffice-writer-nogui): the RTF documents are not opened";
  TempDir dir;
  convert_all(dir, kOutconvRtf);
  // one start of the word processor reads every document
  std::string documents;
  for (const Report& r : kReports) documents += std::string(" ") + r.name + ".RTF";
  ASSERT_EQ(run(dir, office + " --headless \"-env:UserInstallation=file://$PWD/profile\" --convert-to "
                              "\"txt:Text (encoded):UTF8\"" + documents),
            0)
      << dir.get("log");
  for (const Report& r : kReports) {
    SCOPED_TRACE(r.name);
    const std::string text = dir.get(std::string(r.name) + ".txt");
    ASSERT_FALSE(text.empty()) << dir.get("log");
    expect_whole(fixture(r.fixture), text, "the document's text");
  }
}

}  // namespace
