/*
 * Covers column formats such as (A5,F5.2) at three levels: parsing the item at a given position,
 * checking a whole format, and counting its fields. The parsing and checking calls get an Engine
 * with a MemoryConsole attached, so each test can compare the result together with the exact text
 * that was put out. Counting takes the format alone and needs no engine.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/engine.h"
#include "base_test_support.h"
#include "data/ascii_format.h"

namespace trv {
namespace {

using testing::MemoryConsole;

TEST(FormatItem, ItemsOfAFormat) {
  struct Case {
    const char* format;
    std::size_t pos;
    int repeat, kind, width;
    std::size_t length;
  };
  // Adding length to pos gives the start of the next item: 0+4, 4+3, 7+6 and 13+2 lead to 4, 7, 13
  // and 15. The length therefore includes an opening parenthesis and the comma or closing
  // parenthesis after the item.
  const char* f = "(A8,2X,3F6.2,/,F4.0)";
  for (const Case& c : {Case{f, 0, 1, format_kind::a, 8, 4}, Case{f, 4, 2, format_kind::x, 1, 3},
                        Case{f, 7, 3, format_kind::f, 6, 6}, Case{f, 13, 1, format_kind::slash, 1, 2},
                        Case{f, 15, 1, format_kind::f, 4, 5}, Case{"X3)", 0, 1, format_kind::x, 3, 3},
                        Case{"(2e12.4,g7)", 0, 2, format_kind::e, 12, 8},
                        Case{"(2e12.4,g7)", 8, 1, format_kind::g, 7, 3},
                        Case{"(f5.2)", 0, 1, format_kind::f, 5, 6}, Case{"(A5", 0, 1, format_kind::a, 5, 3}}) {
    Engine e(trv2_params());
    MemoryConsole con(e);
    const FormatItem item = parse_format_item(e, c.format, c.pos);
    EXPECT_EQ(item.repeat, c.repeat) << c.format << " at " << c.pos;
    EXPECT_EQ(item.kind, c.kind) << c.format << " at " << c.pos;
    EXPECT_EQ(item.width, c.width) << c.format << " at " << c.pos;
    EXPECT_EQ(item.length, c.length) << c.format << " at " << c.pos;
    EXPECT_EQ(con.out(), "");
  }
}

TEST(FormatItem, LetterProblemsAreReported) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  const FormatItem two = parse_format_item(e, "(AF5,", 0);
  EXPECT_EQ(two.kind, format_kind::f);  // the later letter counts
  EXPECT_EQ(con.out(), "Something wrong. 2 format codes\n");
  // The console is not emptied between the two calls, so the text expected below holds both
  // messages.
  const FormatItem unusable = parse_format_item(e, "I5,", 0);
  EXPECT_EQ(unusable.kind, format_kind::none);
  EXPECT_EQ(con.out(), "Something wrong. 2 format codes\n Unusable format type: I\n");
}

TEST(FormatSyntax, AcceptedAndRefusedFormats) {
  struct Case {
    std::string format;
    int ok;
    const char* message;
  };
  // The last format has 4 + 1100 + 1 = 1105 characters, over the limit of 1023. A slash is refused
  // even if only the comma before it is missing, as in (/,A4).
  for (const Case& c : {Case{"(A5,F5.2)", 1, ""}, Case{"(A4,F3.0,/,F3.0)", 1, ""},
                        Case{"A5,F5.2)", 0, " First character of format must be (\n"},
                        Case{"", 0, " First character of format must be (\n"},
                        Case{"(A5,F5.2", 0, " Last character of format must be )\n"},
                        Case{"((A5))", 0, " Sorry, no nesting of format allowed. Please expand the format.\n"},
                        Case{"(A5,F5.2/F5.2)", 0, " Slashes must be surrounded by ,"},
                        Case{"(/,A4)", 0, " Slashes must be surrounded by ,"},
                        Case{"(A4," + std::string(1100, 'X') + ")", 0, " A format may have at most 1023 characters\n"}}) {
    Engine e(trv2_params());
    MemoryConsole con(e);
    EXPECT_EQ(check_format_syntax(e, c.format), c.ok) << c.format;
    EXPECT_EQ(con.out(), c.message) << c.format;
  }
}

TEST(FormatSyntax, FieldCounts) {
  const FormatCounts counts = count_format_fields("(A4,2X,3F6.2,/,F4.0,I3)");
  EXPECT_EQ(counts.id_fields, 1);
  // The repeat factor counts: 3 from 3F6.2 and 1 from F4.0. The X item and the slash enter none of
  // the three counts.
  EXPECT_EQ(counts.numeric_fields, 4);
  EXPECT_EQ(counts.unusable_items, 1);
}

}  // namespace
}  // namespace trv
