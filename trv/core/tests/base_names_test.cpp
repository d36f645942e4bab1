/*
 * Checks the helpers that build, align, cut, search and remove fixed-width variable names, and two
 * string helpers for data-file extensions and line ends. The name tests build fields with
 * name_from_text, make_var_name or intercept_name, let a helper change them in place and compare
 * the result. They read it through field() where the padding matters and through str() where the
 * blanks should be gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/names.h"

namespace trv {
namespace {

std::string field(const NameField& f) { return std::string(f.data(), 12); }

TEST(JustifyNameRight, Table) {
  struct Case {
    const char* in;
    int width;
    const char* out;
  };
  // The width counts from the left of the 12-character field: with width 8, "ses" gets five blanks
  // before it and four after. Ten letters keep their first eight.
  for (const Case& c : {Case{"ses", 8, "     SES    "}, Case{"", 8, "            "}, Case{"abcdefghij", 8, "ABCDEFGH    "},
                        Case{"ab  ", 8, "      AB    "}, Case{"id7", 12, "         ID7"}, Case{"x", 1, "X           "}}) {
    NameField f = name_from_text(c.in);
    justify_name_right(f, c.width);
    EXPECT_EQ(field(f), c.out) << c.in;
    EXPECT_EQ(f.bytes[12], '\0');
  }
}

TEST(FindVarName, RightJustifiedCaseInsensitive) {
  const NameList list = {intercept_name(1), make_var_name("ses"), make_var_name("minority")};
  NameField ses = name_from_text("ses");
  EXPECT_EQ(find_var_name(list, 2, ses), 1);
  EXPECT_EQ(field(ses), "     SES    ");  // the caller's name is justified in place
  NameField intercept = name_from_text("intrcpt1");
  EXPECT_EQ(find_var_name(list, 2, intercept), 0);
  NameField minority = name_from_text("Minority");
  EXPECT_EQ(find_var_name(list, 1, minority), -1);  // only records 0..n are searched
  NameField absent = name_from_text("size");
  EXPECT_EQ(find_var_name(list, 2, absent), -1);
  // An upper limit of -1 leaves nothing to search, so even SES, found at index 1 above, gives -1.
  EXPECT_EQ(find_var_name(list, -1, ses), -1);
}

TEST(NameHelpers, LeftJustifyPadCut) {
  NameField f = make_var_name("ses");
  justify_name_left(f);
  EXPECT_EQ(field(f), "SES         ");
  NameField z = make_var_name("ses");
  justify_name_left_z(z);
  EXPECT_EQ(z.str(), "SES");
  // Leading blanks go first, then the text ends at its first inner blank and is filled to the
  // width: "   ab cd" gives "ab" and four blanks.
  EXPECT_EQ(pad_name("   ab cd", 6), "ab    ");
  EXPECT_EQ(pad_name("", 3), "   ");
  NameField c = name_from_text("AB CD");
  cut_name_at_blank(c);
  EXPECT_EQ(c.str(), "AB");
  NameField nine = name_from_text("ABCDEFGHIJKL");
  // No blank comes within the first eight characters, so the name ends after H.
  cut_name_at_blank(nine);
  EXPECT_EQ(nine.str(), "ABCDEFGH");
}

TEST(TrimNameList, LeadingBlanksAndFirstBlank) {
  NameList list = {intercept_name(1), make_var_name("ses")};
  trim_name_list(1, list);
  EXPECT_EQ(list[0].str(), "INTRCPT1");
  EXPECT_EQ(list[1].str(), "SES");
}

TEST(RemoveNameEntry, ShiftsAndBlanksLast) {
  NameList list = {intercept_name(1), make_var_name("a"), make_var_name("b"), make_var_name("c")};
  // Removes entry 1 of 4: b and c move down one place, and slot 3 is blanked so that it does not
  // keep a second c.
  remove_name_entry(list, 1, 4, 0);
  EXPECT_EQ(list[1], make_var_name("b"));
  EXPECT_EQ(list[2], make_var_name("c"));
  EXPECT_EQ(list[3], blank_name());
  NameList same = list;
  remove_name_entry(same, 1, 4, 7);  // unknown kinds do nothing
  EXPECT_EQ(same, list);
}

TEST(AddDataExtension, Table) {
  struct Case {
    const char* in;
    int type;
    const char* out;
  };
  // Type 6 compares the extension with its case, so Data.SAV gets a second one, while type 3 makes
  // the name upper case first and finds .SYS already there.
  for (const Case& c : {Case{"data", 3, "DATA.SYS"}, Case{"data.SYS", 3, "DATA.SYS"}, Case{"Data", 5, "Data.ssp"},
                        Case{"Data.sav", 6, "Data.sav"}, Case{"Data.SAV", 6, "Data.SAV.sav"}, Case{"data", 2, "DATA"}}) {
    std::string name = c.in;
    add_data_extension(name, c.type);
    EXPECT_EQ(name, c.out) << c.in;
  }
}

TEST(ChopLine, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The line end goes together with the blanks before it, and text after it stays. Without a line
  // end the blanks are kept.
  for (const Case& c : {Case{"abc  \n", "abc"}, Case{"abc \r\nrest", "abcrest"}, Case{"abc  ", "abc  "}}) {
    std::string s = c.in;
    chop_line(s);
    EXPECT_EQ(s, c.out);
  }
}

}  // namespace
}  // namespace trv
