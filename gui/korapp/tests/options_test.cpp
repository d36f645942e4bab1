/*
 * Checks how the option records travel to and from the text of a settings file. A record starts
 * with its constructor's values, loading overwrites what the file or the built-in defaults supply,
 * and saving turns the fields back into key lines. The later tests cover the text layer itself:
 * lookup without regard to case, keys that must survive a save, the recent file list and a very
 * large input.
 */
#include "korapp/options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using korapp::COption;
using korapp::IniFile;

TEST(Options, ConstructorDefaults) {
  korapp::CPathOption p;
  EXPECT_EQ(p.fonts[7].height, -15);
  EXPECT_EQ(p.fonts[0].height, -10);
  EXPECT_EQ(p.fonts[3].faceName, "Courier New");
  EXPECT_EQ(p.fonts[3].pitchAndFamily, 0x22);
  EXPECT_EQ(p.pens[5].colour, 8323072u);
  EXPECT_EQ(p.brushes[1].colour, 8355711u);
  EXPECT_EQ(p.drawColours[2], 255u);
  korapp::CDataOption d;
  EXPECT_EQ(d.width, 13);
  EXPECT_EQ(d.decimals, 3);
  EXPECT_EQ(d.alignment, 2);
}

// There are two sets of defaults. A missing key is read from a default text, so the data width
// becomes 8 although the constructor set 13, and font 7 goes from height -15 to -10.
TEST(Options, AnEmptyFileGivesTheIniDefaultsNotTheConstructors) {
  COption o;
  korapp::loadOptions(IniFile{}, o);
  EXPECT_EQ(o.path.fonts[7].height, -10);
  EXPECT_EQ(o.path.brushes[1].colour, 16777088u);
  EXPECT_EQ(o.path.brushes[3].colour, 65535u);
  EXPECT_EQ(o.path.varbarColours[2], 12632256u);
  EXPECT_EQ(o.path.drawSwitches[3], 0u);
  EXPECT_EQ(o.proj.toolbar[5], 0u);
  EXPECT_EQ(o.data.width, 8);
  EXPECT_EQ(o.data.decimals, 2);

  IniFile out;
  korapp::saveOptions(o, out);
  const std::string text = out.format();
  for (const char* line : {"brush=12632256;16777088;65280;65535;12632256;12632256;12632256;12632256\n",
                           "toolbar=1,1,1,1,1,0,1,0\n", "memory=1024\n", "format=8,2,2\n",
                           "pen=0,1,0;0,1,0;0,1,0;0,1,0;0,1,12632256;0,1,8323072;0,1,32639;0,1,0\n",
                           "draw=16777215,12632256,0,0,1,0,0\n", "defrect=0,0,70,-40\n",
                           "varbar=8355584,12632256\n", "[Path Diagram]\n", "[Project]\n", "[Data]\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(Options, ShortOrDamagedValuesKeepTheRemainingFields) {
  struct Case {
    const char* ini;
    int width, decimals, alignment;
  };
  // Reading stops at the first field that does not match and leaves the rest as preset: in 11,x,5
  // the 5 is not reached and the alignment stays 2.
  const Case cases[] = {
      {"[Data]\nformat=10,4\n", 10, 4, 2},
      {"[Data]\nformat=abc\n", 8, 2, 2},  // the defaults of the empty file
      {"[Data]\r\nformat=11,x,5\r\n", 11, 2, 2},
      {"[data]\nFORMAT= 9 , 1 ,0\n", 9, 2, 2},  // "%d,%d": no blank before a comma
  };
  for (const Case& c : cases) {
    COption o;
    o.data = {8, 2, 2};
    korapp::loadOptions(IniFile::parse(c.ini), o);
    EXPECT_EQ(o.data.width, c.width) << c.ini;
    EXPECT_EQ(o.data.decimals, c.decimals) << c.ini;
    EXPECT_EQ(o.data.alignment, c.alignment) << c.ini;
  }
  COption o;
  // Semicolons part the groups and each group is read by itself. The word oops spoils just the
  // third brush, and the lone 1 of the second pen sets its style but not its width.
  korapp::loadOptions(IniFile::parse("[Path Diagram]\nbrush=1;2;oops;4\npen=0,2,255;1\n"), o);
  EXPECT_EQ(o.path.brushes[1].colour, 2u);
  EXPECT_EQ(o.path.brushes[2].colour, 65280u);  // the constructor's value stays
  EXPECT_EQ(o.path.pens[0].widthX, 2);
  EXPECT_EQ(o.path.pens[0].colour, 255u);
  EXPECT_EQ(o.path.pens[1].style, 1u);
  EXPECT_EQ(o.path.pens[1].widthX, 1);
}

TEST(Options, FontFacesReadUpToTheSemicolon) {
  COption o;
  std::string fonts = "-12,0,1,0,1,255,Arial, Narrow Bold";
  std::string longFace(40, 'F');
  fonts += ";-8,0,0,0,0,0," + longFace;
  // The face is the last field of a group, so its commas and blanks belong to the name. The second
  // face has 40 letters and is cut to 31.
  korapp::loadOptions(IniFile::parse("[Path Diagram]\nfont=" + fonts + "\n"), o);
  EXPECT_EQ(o.path.fonts[0].faceName, "Arial, Narrow Bold");
  EXPECT_EQ(o.path.fonts[0].height, -12);
  EXPECT_EQ(o.path.fonts[0].italic, 1);
  EXPECT_EQ(o.path.fonts[0].strikeOut, 1);
  EXPECT_EQ(o.path.fontColours[0], 255u);
  EXPECT_EQ(o.path.fonts[1].faceName, std::string(31, 'F'));
  EXPECT_EQ(o.path.fonts[2].faceName, "Courier New");  // groups after the last one stay

  IniFile out;
  korapp::saveOptions(o, out);
  COption back;
  korapp::loadOptions(out, back);
  EXPECT_EQ(back.path.fonts[0].faceName, "Arial, Narrow Bold");
  EXPECT_EQ(back.path.fonts[1].faceName, std::string(31, 'F'));
}

TEST(Options, AssignmentCopiesEveryFieldAndTheFileKeepsOtherKeys) {
  korapp::CPathOption a, b;
  a.drawColours[2] = 65280;
  a.furtherSwitches[17] = 0;
  b = a;
  EXPECT_EQ(b.drawColours[2], 65280u);  // a colour the user picks is kept
  EXPECT_EQ(b.furtherSwitches[17], 0u);

  IniFile ini = IniFile::parse("[Other]\nkey=value\n[Data]\nformat=1,1,1\nextra=x\n");
  // Saving replaces the format line with the constructor's 13,3,2 but must leave foreign sections
  // and unknown keys in place.
  korapp::saveOptions(COption{}, ini);
  EXPECT_EQ(*ini.get("Other", "key"), "value");
  EXPECT_EQ(*ini.get("data", "Extra"), "x");
  EXPECT_EQ(*ini.get("Data", "format"), "13,3,2");
}

TEST(Options, RecentFilesReadUpToTheFirstGapAndWriteNoStaleKeys) {
  IniFile ini = IniFile::parse("[Recent File List]\nFile1=/d/a.ks8\nfile2=/d/b, c.OUT\nFile3=\nFile4=/d/d.kpj\n");
  // The empty File3 ends the list, so File4 is not returned although it has a path. The second
  // argument caps the count.
  EXPECT_EQ(korapp::loadRecentFiles(ini, 4), std::vector<std::string>({"/d/a.ks8", "/d/b, c.OUT"}));
  EXPECT_EQ(korapp::loadRecentFiles(ini, 1), std::vector<std::string>({"/d/a.ks8"}));
  korapp::saveRecentFiles({"/d/x.pth"}, 4, ini);
  EXPECT_EQ(ini.format(), "[Recent File List]\nFile1=/d/x.pth\n");
}

}  // namespace

// A settings file as large as the reader takes (1 MB) of distinct keys and sections is read
// in one pass: every key once, later duplicates (of any case) dropped.
TEST(Options, ALargeFileOfManyKeysAndSectionsIsReadWhole) {
  std::string text = "[Keys]\n";
  for (int i = 0; i < 50000; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  text += "K7=dropped\n";
  for (int i = 0; i < 20000; ++i) text += "[s" + std::to_string(i) + "]\nx=" + std::to_string(i) + "\n";
  // The repeated section is merged into the first one of that name: its x loses to the earlier
  // value, while y is new and gets added.
  text += "[S19999]\nx=dropped\ny=kept\n";
  // The text comes to 945604 bytes, just under the limit of the reader.
  ASSERT_GT(text.size(), 900000u);
  const IniFile ini = IniFile::parse(text);
  ASSERT_NE(ini.get("keys", "K49999"), nullptr);
  EXPECT_EQ(*ini.get("keys", "K49999"), "49999");
  EXPECT_EQ(*ini.get("Keys", "k7"), "7");
  EXPECT_EQ(*ini.get("s19999", "x"), "19999");
  EXPECT_EQ(*ini.get("s19999", "y"), "kept");
  // The output lacks exactly the two dropped key lines and the repeated header, 30 bytes in all,
  // so no blank lines are put between sections.
  EXPECT_EQ(ini.format().size(), text.size() - std::string("K7=dropped\n[S19999]\nx=dropped\n").size());
}
