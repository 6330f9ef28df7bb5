/*
 * Builds real directory trees in a temporary folder and checks how a HeldFolder is opened, where
 * it says it is, and how FilePathRules judges it. Expected paths start from the canonical form of
 * the temporary root, because currentPath is compared with link-free text. The first two tests
 * cover opening a folder and opening the parent of an item; the last keeps one folder open while
 * it is moved and removed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuHost/files/FilePathRules.h"
#include "DidadivuHost/files/HeldFolder.h"
#include "FileTestSupport.h"

using DidadivuHost::Files::FilePathRules;
using DidadivuHost::Files::HeldFolder;
using FileTests::TempFolder;
using FileTests::writeFile;
namespace fs = std::filesystem;

namespace {

TEST(HeldFolder, WalksLinksAsTextAndRefusesWhatIsNoFolder) {
    TempFolder root;
    const std::string real = fs::canonical(root.path()).string();
    fs::create_directories(root / "a/b/c");
    writeFile(root / "a/file", "");
    fs::create_symlink("b/c", root / "a/relative");
    fs::create_symlink(real + "/a/b", root / "absolute");
    // Read from inside a, this target goes up to the root, into a/b and back to a. So a/up/b ends
    // at a/b.
    fs::create_symlink("../a/b/..", root / "a/up");
    fs::create_symlink("loop2", root / "loop1");
    fs::create_symlink("loop1", root / "loop2");
    fs::create_symlink("missing", root / "dangling");
    struct Case {
        std::string path;
        std::optional<std::string> held;  // where it is, or nothing
        int error;
    };
    const std::vector<Case> cases = {
        {root / "a/b/c", real + "/a/b/c", 0},       {root / "a/relative", real + "/a/b/c", 0},
        {root / "absolute/c", real + "/a/b/c", 0},  {root / "a/up/b", real + "/a/b", 0},
        {root / "a/./b/../b", real + "/a/b", 0},    {"/", "/", 0},
        {root / "a/missing", std::nullopt, ENOENT}, {root / "a/file", std::nullopt, ENOTDIR},
        {root / "a/file/c", std::nullopt, ENOTDIR}, {root / "loop1", std::nullopt, ELOOP},
        {root / "dangling", std::nullopt, ENOENT},  {"relative/path", std::nullopt, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared first so that an errno left by an earlier case cannot pass for the one this open
        // sets.
        errno = 0;
        const std::optional<HeldFolder> folder = HeldFolder::open(c.path);
        if (c.held) {
            ASSERT_TRUE(folder.has_value());
            EXPECT_EQ(folder->currentPath(), c.held);
        } else {
            EXPECT_FALSE(folder.has_value());
            EXPECT_EQ(errno, c.error);
        }
    }
}

TEST(HeldFolder, TheParentOfAnItemLeavesTheItemsOwnLinkAlone) {
    TempFolder root;
    const std::string real = fs::canonical(root.path()).string();
    fs::create_directories(root / "a/b");
    fs::create_symlink(real + "/a/b", root / "a/link");
    const auto item = HeldFolder::openParent(root / "a/link");
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->second, "link");
    EXPECT_EQ(item->first.currentPathOf(item->second), real + "/a/link");
    struct stat info {};
    ASSERT_TRUE(item->first.entryStatus("link", info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // The link points to the real folder a/b, yet child refuses it: a link is not followed here,
    // unlike in the paths given to open.
    EXPECT_FALSE(item->first.child("link").has_value());
    EXPECT_TRUE(item->first.child("b").has_value());
    // Neither path ends in a name that could be an entry of a parent: the root has none above it,
    // and ".." is a step, not an item.
    EXPECT_FALSE(HeldFolder::openParent("/").has_value());
    EXPECT_FALSE(HeldFolder::openParent(root / "a/..").has_value());
}

// The rules judge what a held folder is now, not the path it was opened by.
TEST(HeldFolder, IsJudgedWhereItIsNow) {
    TempFolder root;
    const std::string home = fs::canonical(root.path()).string() + "/home";
    const std::string data = home + "/.local/share/Didadivu";
    const std::string outside = fs::canonical(root.path()).string() + "/outside";
    fs::create_directories(home + "/Desktop/box");
    fs::create_directories(data);
    fs::create_directories(outside);
    const FilePathRules rules(home, {data});

    const std::optional<HeldFolder> box = HeldFolder::open(home + "/Desktop/box");
    ASSERT_TRUE(box.has_value());
    EXPECT_TRUE(rules.isWithinHome(*box));
    EXPECT_TRUE(rules.isListable(*box));

    // Moved into the private folder while held, and a link put in its place.
    fs::rename(home + "/Desktop/box", data + "/box");
    // The old path now names a link to a different place under home, so a judgement based on the
    // remembered path would go wrong. The held folder still reports the data folder, which is
    // inside home but refused by both rules.
    fs::create_directory_symlink(home + "/Documents", home + "/Desktop/box");
    EXPECT_EQ(box->currentPath(), data + "/box");
    EXPECT_FALSE(rules.isWithinHome(*box));
    EXPECT_FALSE(rules.isListable(*box));

    // Out of home: readable, not writable.
    fs::rename(data + "/box", outside + "/box");
    EXPECT_FALSE(rules.isWithinHome(*box));
    EXPECT_TRUE(rules.isListable(*box));

    // Removed: no place at all.
    fs::remove(outside + "/box");
    EXPECT_EQ(box->currentPath(), std::nullopt);
    EXPECT_FALSE(rules.isWithinHome(*box));
    EXPECT_FALSE(rules.isListable(*box));
}

}  // namespace
