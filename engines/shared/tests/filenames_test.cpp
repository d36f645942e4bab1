// File-name helpers: separators, drive parts, resolution, case-insensitive lookup, stems.
#include "shared/filenames.h"

#include <gtest/gtest.h>

#include "shared/io_error.h"
#include "temp_dir.h"

namespace engines {
namespace {

TEST(FileNames, Parts) {
    struct C {
        const char* name;
        bool drive, path;
        const char* dir;
        const char* stem;
    } cases[] = {
        {"model.ks8", false, false, "", "model"},
        {"data\\run1\\model.ks8", false, true, "data\\run1\\", "data\\run1\\model"},
        {"/home/u/model.KS8", false, true, "/home/u/", "/home/u/model"},
        {"C:model.ks8", true, true, "C:", "C:model"},
        {"c:\\x\\y.dat", true, true, "c:\\x\\", "c:\\x\\y"},
        {"dir.v2/file", false, true, "dir.v2/", "dir.v2/file"},
        {"a.b.c", false, false, "", "a.b"},
        {"noext", false, false, "", "noext"},
        {"mixed\\sep/name.out", false, true, "mixed\\sep/", "mixed\\sep/name"},
        {"1:x", false, false, "", "1:x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasDrivePart(c.name), c.drive);
        EXPECT_EQ(hasPath(c.name), c.path);
        EXPECT_EQ(directoryPart(c.name), c.dir);
        EXPECT_EQ(stemOf(c.name), c.stem);
    }
    EXPECT_EQ(toSlashes("a\\b\\c/d"), "a/b/c/d");
}

TEST(FileNames, Resolve) {
    struct C {
        const char* name;
        const char* curdir;
        const char* want;
    } cases[] = {
        {"model.dat", "/runs/job/", "/runs/job/model.dat"},
        {"model.dat", "/runs/job", "/runs/job/model.dat"},
        {"sub\\model.dat", "/runs/job/", "sub/model.dat"},
        {"/abs/model.dat", "/runs/job/", "/abs/model.dat"},
        {"\\abs\\model.dat", "/runs/job/", "/abs/model.dat"},
        {"model.dat", "", "model.dat"},
        {"model.dat   ", "\\runs\\\\job\\", "/runs/job/model.dat"},
        {"", "/runs/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveName(c.name, c.curdir), c.want);
    }
}

TEST(FileNames, DrivePartsAreRefusedWithAClearMessage) {
    for (auto [name, dir] : {std::pair{"C:\\data\\x.dat", "/w/"}, {"d:x.dat", "/w/"}, {"x.dat", "C:\\w\\"}}) {
        try {
            resolveName(name, dir);
            ADD_FAILURE() << name;
        } catch (const IoError& e) {
            EXPECT_NE(std::string(e.what()).find("drive"), std::string::npos) << e.what();
        }
    }
}

TEST(FileNames, FindExistingIgnoresCase) {
    testing::TempDir dir;
    dir.put("Model.DSF", "x");
    dir.put("a.txt", "x");
    dir.put("A.TXT", "x");
    const std::string d = dir.path().string() + "/";
    EXPECT_EQ(findExisting(d + "model.dsf"), d + "Model.DSF");
    EXPECT_EQ(findExisting(d + "MODEL.DSF"), d + "Model.DSF");
    EXPECT_EQ(findExisting(d + "A.TXT"), d + "A.TXT");  // an exact match wins
    EXPECT_EQ(findExisting(d + "a.txt"), d + "a.txt");
    EXPECT_EQ(findExisting(d + "a.Txt"), d + "A.TXT");  // several: always the same (sorted first)
    EXPECT_EQ(findExisting(d + "missing.out"), d + "missing.out");
    EXPECT_EQ(findExisting(d + "nofolder/x.y"), d + "nofolder/x.y");
    EXPECT_EQ(findExisting(""), "");
}

TEST(FileNames, OnlyRegularFilesAreReadable) {
    testing::TempDir dir;
    dir.put("data.txt", "x");
    const std::string d = dir.path().string() + "/";
    std::filesystem::create_directory(d + "sub");
    std::filesystem::create_symlink(d + "data.txt", d + "link");
    EXPECT_EQ(notRegularFile(d + "data.txt"), "");
    EXPECT_EQ(notRegularFile(d + "link"), "");        // a link to a file is the file
    EXPECT_EQ(notRegularFile(d + "missing"), "");     // left to the open, which names it missing
    EXPECT_EQ(notRegularFile(d + "sub"), d + "sub is a folder, not a file");
    EXPECT_EQ(notRegularFile("/dev/zero"), "/dev/zero is not a regular file");
}

}  // namespace
}  // namespace engines

namespace engines {
namespace {

// Resolved names equal the weakly canonical form, also when asked again (the folder's
// resolution kept), through a linked folder, for a linked name and for missing names.
TEST(FileNames, ResolvedNamesAreTheWeaklyCanonicalForm) {
    namespace fs = std::filesystem;
    testing::TempDir dir;
    fs::create_directory(dir.path() / "real");
    dir.put("real/data.txt", "x");
    dir.put("target.txt", "y");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
    fs::create_symlink(dir.path() / "target.txt", dir.path() / "real" / "name.txt");
    const ResolvedNames resolve;
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string name : {"linked/data.txt", "linked/missing.txt", "linked/name.txt", "real/data.txt",
                                       "nowhere/data.txt", "real/../target.txt", "linked/.", "linked"}) {
            const std::string path = dir / name;
            std::error_code ec;
            EXPECT_EQ(resolve(path, ec), fs::weakly_canonical(fs::absolute(path)).string()) << name;
            EXPECT_FALSE(ec) << name;
        }
}

}  // namespace
}  // namespace engines
