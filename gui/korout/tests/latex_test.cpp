// LaTeX documents through the conversion entry, and the typesetting of probit equations.
#include <gtest/gtest.h>

#include <string>

#include "conversion_test_util.h"
#include "latex_writer.h"

namespace {

using namespace korout::testing;

// The buffer ends up holding the path of the finished document itself, where an HTML conversion
// names its contents file instead.
TEST(LatexDocument, KorvelReportOfTheExample) {
  TempDir dir;
  dir.put("hs1939.OUT", fixture("hs1939/hs1939.OUT"));
  std::string buffer;
  ASSERT_EQ(convert(dir, "hs1939.OUT", kOutconvLatex, &buffer), 1);
  EXPECT_EQ(buffer, dir / "hs1939.TEX");
  const std::string tex = dir.get("hs1939.TEX");
  EXPECT_EQ(count(tex, "\\documentclass{report}\n"), 1u);
  EXPECT_EQ(count(tex, "\\begin{document}"), 1u);
  EXPECT_EQ(count(tex, "\\tableofcontents"), 1u);
  // Matched as one string, so the title page must close directly before the contents with nothing
  // in between.
  EXPECT_EQ(count(tex, "\\end{center}\n}\\pagebreak\n\\tableofcontents\n"), 1u);
  EXPECT_EQ(count(tex, "\\section{\\ Goodness of Fit Statistics}\n"), 1u);
  EXPECT_EQ(count(tex, "\\chapter{CFA of three correlated factors (visual, textual, speed), 301 children}"), 1u);
  // LAMBDA-X: labelled rows and three columns
  EXPECT_NE(tex.find("\\subsection{\\ LAMBDA-X}\n\n\\begin{tabular}{lrrr}\\hline\\hline\n\\  & \\tt Visual & \\tt "
                     "Textual & \\tt Speed \\\\\n\\hline\n"),
            std::string::npos);
  // Equal counts show that no table is left open at a section's end; they do not check nesting.
  EXPECT_EQ(count(tex, "\\begin{tabular}"), count(tex, "\\end{tabular}"));
  EXPECT_EQ(tex.substr(tex.size() - 14), "\\end{document}");
}

// A listing holding two reports must still give one document: preamble, title page and contents
// once, but a chapter for each report.
TEST(LatexDocument, OneTitlePagePerListing) {
  TempDir dir;
  dir.put("two.OUT", fixture("summary/two.OUT"));  // galvir27: no by, authors or publisher lines
  ASSERT_EQ(convert(dir, "two.OUT", kOutconvLatex), 1);
  const std::string tex = dir.get("two.TEX");
  EXPECT_EQ(count(tex, "\\documentclass{report}\n"), 1u);
  EXPECT_EQ(count(tex, "\\tableofcontents"), 1u);
  EXPECT_EQ(count(tex, "\\end{center}\n}\\pagebreak\n\\tableofcontents\n"), 1u);
  EXPECT_EQ(count(tex, "G A L V I R"), 2u);  // the second banner stands under its own date, not on a title page
  EXPECT_EQ(count(tex, "\\chapter{"), 2u);
  // find returns the first chapter, so this puts both chapters after the contents.
  EXPECT_LT(tex.find("\\tableofcontents"), tex.find("\\chapter{"));
  EXPECT_NE(tex.find("\\begin{tabular}{lrrrrrrcrc}"), std::string::npos);
}

TEST(LatexDocument, EmptyListingEscapesAndVerbatim) {
  TempDir dir;
  dir.put("empty.OUT", "");
  ASSERT_EQ(convert(dir, "empty.OUT", kOutconvLatex), 1);
  // With no input there is no preamble or title page, yet the closing line is still written.
  EXPECT_EQ(dir.get("empty.TEX"), "\\end{document}");

  // The title carries characters special to LaTeX, which must come out escaped both as chapter and
  // as heading. The stray text would close its verbatim block early and run \input as a command; a
  // blank put after \end stops the match, and \input then prints as plain text.
  dir.put("t.OUT", korvel_listing("Model_1 {a} \\x & 5%",
                                  " Stray text \\end{verbatim}\\input{x}\n\n Goodness of Fit Statistics\n\n   F = 1\n"));
  ASSERT_EQ(convert(dir, "t.OUT", kOutconvLatex), 1);
  const std::string tex = dir.get("t.TEX");
  EXPECT_NE(tex.find("\\chapter{Model\\_1 \\{a\\} $\\backslash$x \\& 5\\%}"), std::string::npos);
  EXPECT_NE(tex.find("\\subsection*{\\it Model\\_1 \\{a\\} $\\backslash$x \\& 5\\%}"), std::string::npos);
  // listing text cannot end a verbatim block
  EXPECT_NE(tex.find(" Stray text \\end {verbatim}\\input{x} \n\\end{verbatim}\n}"), std::string::npos);
  EXPECT_EQ(tex.substr(tex.size() - 14), "\\end{document}");
}

TEST(ProbitEquation, Typesetting) {
  struct Case {
    const char* line;
    // An entry is set as a \verb line of its own, between the equation and the closing \break.
    std::vector<std::string> under;
    const char* expected;
  };
  // \verb+ cannot hold a plus sign, so a piece ending in one is delimited by ! instead: "Y =
  // 0.50*X1 +" goes in \verb!...! and " 0.20*X2 " in \verb+...+. The error term and R\xB2
  // (superscript two in windows-1252) go in math mode. A line with only R\xB2 loses its variable
  // name and gets no \break.
  const Case cases[] = {
      {"Y = 0.50*X1 + 0.20*X2", {"(0.1)"},
       "\\verb!Y = 0.50*X1 +!\\verb+ 0.20*X2 +\\\\\n\\verb+(0.1)+\\\\\n\\break\n"},
      {"Y = 0.50*X1 + 0.20*X2 + Error, Var = 0.3", {},
       "\\verb!Y = 0.50*X1 +!\\verb+ 0.20*X2 +$\\ +\\ Error, Var = 0.3\\ \\ $\\\\\n\\break\n"},
      {"Y = 0.5*X + Error, Var = 0.3, R\xB2 = 0.40", {"(0.1)"},
       "\\verb+Y = 0.5*X +$\\ +\\ Error, Var = 0.3\\ \\ $$R^2 = 0.40$\\\\\n\\verb+(0.1)+\\\\\n\\break\n"},
      {"  Y   R\xB2 = 0.25", {}, "$R^2 = 0.25$\\\\\n"},
      {"Y = X", {}, "\\verb+Y = X +\\\\\n\\break\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(korout::latex_probit_equation(c.line, c.under), c.expected) << c.line;
}

}  // namespace
