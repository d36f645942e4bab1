/*
 * Checks the path helpers with tables of paths: replacing an extension in a new string or inside a
 * caller's buffer, splitting a path into its parts, and changing the extension of a string in
 * place. Both kinds of slash and drive prefixes occur in the tables. The buffer cases also hold
 * that a refused call leaves the buffer as it was.
 */
#include "korutils/replace_ext.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ReplaceExt, KeepsDriveFolderAndNameAndDropsTheOldExtension) {
  struct Case {
    const char* path;
    const char* ext;
    const char* expected;
  };
  const Case cases[] = {
      {"run/hs1939.OUT", ".RTF", "run/hs1939.RTF"},
      {"C:\\runs\\model.out", ".TEX", "C:\\runs\\model.TEX"},
      {"runs/a.b/listing", ".HTM", "runs/a.b/listing.HTM"},  // dot in a folder only
      {"/d/a.b/m.ks8", ".OUT", "/d/a.b/m.OUT"},
      {"r.lst", ".RTF", "r.RTF"},
      {"two.dots.out", ".^HT", "two.dots.^HT"},
      {"C:name.out", ".RTF", "C:name.RTF"},
      {"", ".RTF", ".RTF"},
  };
  for (const Case& c : cases) EXPECT_EQ(korutils::ReplaceExt(c.path, c.ext), c.expected) << c.path;
}

TEST(ReplaceExt, BufferFormRewritesInPlaceAndRefusesWhatDoesNotFit) {
  char buf[16] = "dir/r.lst";
  // Success answers with the buffer itself, refusal with nullptr.
  EXPECT_EQ(korutils::ReplaceExt(buf, sizeof buf, ".RTF"), buf);
  EXPECT_STREQ(buf, "dir/r.RTF");

  char tight[10] = "dir/r.ab";  // "dir/r.RTF" needs 10 bytes with its terminator
  EXPECT_EQ(korutils::ReplaceExt(tight, sizeof tight, ".RTF"), tight);
  char small[9] = "dir/r.a";  // result would need 10 bytes
  EXPECT_EQ(korutils::ReplaceExt(small, sizeof small, ".RTF"), nullptr);
  EXPECT_STREQ(small, "dir/r.a");

  // No terminator within the four bytes: the size given must end the search. The array is no C
  // string, hence memcmp.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(korutils::ReplaceExt(unterminated, sizeof unterminated, ".X"), nullptr);
  EXPECT_EQ(std::memcmp(unterminated, "abcd", 4), 0);
}

}  // namespace

namespace {

TEST(SplitPath, PartsAndNewExtensions) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
    const char* newExt;
    const char* changed;
  };
  // The folder keeps its last slash and the extension its dot, so the four parts joined give the
  // path again. A new extension may come without a dot, as GV2 does; an empty one leaves the bare
  // dot, a.b.c becoming "a.b.".
  const Case cases[] = {
      {"C:\\data\\run.gvd", "C:", "\\data\\", "run", ".gvd", "GV2", "C:\\data\\run.GV2"},
      {"d.x/model", "", "d.x/", "model", "", ".OUT", "d.x/model.OUT"},
      {"a.b.c", "", "", "a.b", ".c", "", "a.b."},
      {"/tmp/s.dat", "", "/tmp/", "s", ".dat", ".GV2", "/tmp/s.GV2"},
  };
  for (const Case& c : cases) {
    std::string drive, dir, name, ext;
    EXPECT_TRUE(korutils::SplitPath(c.path, drive, dir, name, ext));
    EXPECT_EQ(drive, c.drive) << c.path;
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
    std::string p = c.path;
    korutils::ChangeFileExt(p, c.newExt);
    EXPECT_EQ(p, c.changed) << c.path;
  }
}

}  // namespace
