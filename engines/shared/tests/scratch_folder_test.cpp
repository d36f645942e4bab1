/*
 * Follows a scratch folder through its life on disk by counting the entries of an otherwise empty
 * directory. TMPDIR is pointed there first, so a folder that is made shows up in the count. One
 * folder is made at once; another is made on first request, after a move, and removed by
 * assignment.
 */
#include "shared/scratch_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "temp_dir.h"

namespace scratch_folder_test {

namespace fs = std::filesystem;

// TMPDIR set to a folder of the test for the object's lifetime
class TmpdirAt {
public:
    explicit TmpdirAt(const fs::path& dir) {
        // Copied, because the string getenv returns may change with the setenv that follows.
        if (const char* t = std::getenv("TMPDIR")) old_ = t;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpdirAt() {
        if (old_) setenv("TMPDIR", old_->c_str(), 1);
        else unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

size_t entries(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(ScratchFolder, MadeAtOnceOrWhenAskedAndRemovedWithItsFiles) {
    engines::testing::TempDir dir;
    // Declared after the directory, so TMPDIR is restored before the directory object is
    // destroyed.
    const TmpdirAt tmpdir(dir.path());
    {
        const engines::ScratchFolder now("run", "");
        EXPECT_TRUE(now.made());
        EXPECT_EQ(entries(dir.path()), 1u);
        EXPECT_EQ(fs::path(now.path()).parent_path().filename().string().rfind("run.", 0), 0u) << now.path();
    }
    EXPECT_EQ(entries(dir.path()), 0u);

    // made when asked: nothing on disk until the path is wanted, then a folder removed with its files
    engines::ScratchFolder later = engines::ScratchFolder::whenAsked("run", "");
    EXPECT_FALSE(later.made());
    // The pending request moves along without making a folder.
    engines::ScratchFolder moved = std::move(later);
    EXPECT_EQ(entries(dir.path()), 0u);
    const std::string file = moved.file("a.tmp");
    EXPECT_TRUE(moved.made());
    EXPECT_EQ(file, moved.path() + "a.tmp");
    EXPECT_TRUE(fs::is_directory(moved.path()));
    std::ofstream(file) << "x";
    EXPECT_EQ(moved.path(), fs::path(file).parent_path().string() + "/") << "asked twice, made once";
    EXPECT_EQ(entries(dir.path()), 1u);
    // Assignment removes the old folder and a.tmp immediately.
    moved = engines::ScratchFolder();
    EXPECT_EQ(entries(dir.path()), 0u);
    EXPECT_EQ(moved.path(), "");
    EXPECT_FALSE(later.made());
    EXPECT_EQ(later.path(), "") << "a moved-from folder is not made";
}

}  // namespace scratch_folder_test
