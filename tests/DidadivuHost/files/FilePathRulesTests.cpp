#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DidadivuHost/files/FilePathRules.h"
#include "FileTestSupport.h"

using DidadivuHost::Files::FilePathRules;
using FileTests::TempFolder;
namespace fs = std::filesystem;

namespace {

class FilePathRulesTest : public ::testing::Test {
protected:
    FilePathRulesTest() {
        fs::create_directories(home + "/Documents/notes");
        fs::create_directories(home + "/Downloads");
        fs::create_directories(home + "/Desktop");
        fs::create_directories(home + "/Stuff");
        fs::create_directories(root / "outside");
        fs::create_symlink("/usr/share", home + "/usrLink");
        fs::create_symlink(root / "outside", home + "/outsideLink");
        fs::create_symlink(home + "/Documents", home + "/docsLink");
        fs::create_symlink(home, root / "homeLink");
        fs::create_symlink("/usr/does-not-exist", home + "/danglingToUsr");
        fs::create_directories(home + "/.config");
        FileTests::writeFile(home + "/.config/user-dirs.dirs",
                             "# written by xdg-user-dirs-update\n"
                             "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                             "XDG_MUSIC_DIR=\"$HOME/Stuff\"\n");
    }

    TempFolder root;
    const std::string home = root / "home";
};

TEST_F(FilePathRulesTest, ResolvesClientPaths) {
    const DidadivuHost::Files::FilePathRules rules(home);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", home},
        {"~", home},
        {"~/", home},
        {"~/Downloads/../Desktop", home + "/Desktop"},
        {"~/Documents/./notes/", home + "/Documents/notes"},
        {"/a//b/./c/", "/a/b/c"},
        {"/../..", "/"},
        {"~root/x", "/root/x"},
        {"relative/path", "relative/path"},
        {"~no-such-user-here/x", "~no-such-user-here/x"},
        // Links are kept as written.
        {"~/usrLink/../Desktop", home + "/Desktop"},
        {"~/usrLink", home + "/usrLink"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(rules.resolveFilePath(input), expected) << "input: " << input;
    }
}

TEST_F(FilePathRulesTest, BrowsingRuleDeniesSystemFoldersWithLinksResolved) {
    const DidadivuHost::Files::FilePathRules rules(home);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/", false},
        {"/etc", false},
        {"/etc/passwd", false},
        {"/proc/self", false},
        {"/sys", false},
        {"/dev/zero", false},
        {"/usr", false},
        {"/bin/sh", false},
        {"/private/etc", false},
        {"/System", false},
        {"/SystemX", true},
        {"/usrX", true},
        {"/tmp", true},
        {"/home", true},
        {home, true},
        {home + "/usrLink", false},
        {home + "/usrLink/doc", false},
        {home + "/danglingToUsr", false},
        {home + "/outsideLink", true},
        {"relative", false},
        {"", false},
    };
    for (const auto& [path, listable] : cases) {
        EXPECT_EQ(rules.isListablePath(path), listable) << "path: " << path;
    }
}

TEST_F(FilePathRulesTest, HomeRuleComparesResolvedPaths) {
    const std::string linkedHome = root / "homeLink";
    for (const std::string& configured : {home, linkedHome}) {
        const DidadivuHost::Files::FilePathRules rules(configured);
        const std::vector<std::pair<std::string, bool>> cases = {
            {home, true},
            {home + "/Documents/notes/x.txt", true},
            {linkedHome + "/Documents", true},
            {home + "/docsLink", true},
            {home + "/outsideLink", false},
            {home + "/outsideLink/new.txt", false},
            {home + "/usrLink", false},
            {home + "X", false},
            {root.path(), false},
            {"/tmp", false},
            {"home/Documents", false},
        };
        for (const auto& [path, within] : cases) {
            EXPECT_EQ(rules.isWithinHome(path), within) << "home " << configured << ", path " << path;
        }
    }
}

TEST_F(FilePathRulesTest, ProtectedSetResolvesLinksOnBothSides) {
    const std::string linkedHome = root / "homeLink";
    for (const std::string& configured : {home, linkedHome}) {
        const DidadivuHost::Files::FilePathRules rules(configured);
        const std::vector<std::pair<std::string, bool>> cases = {
            {"/", true},
            {"/usr", true},
            {"/bin", true},  // a link to /usr/bin on merged systems: resolved on both sides
            {"/etc", true},
            {"/home", true},
            {home, true},
            {linkedHome, true},
            {home + "/Documents", true},
            {home + "/docsLink", true},
            {home + "/Documents/notes", false},
            {home + "/.config", true},
            {home + "/.local", true},
            {home + "/Stuff", true},  // named in user-dirs.dirs
            {home + "/Stuffing", false},
            {"/usr/share", false},
            {"relative", true},
        };
        for (const auto& [path, isProtected] : cases) {
            EXPECT_EQ(rules.isProtectedPath(path), isProtected) << "home " << configured << ", path " << path;
        }
    }
}

TEST(FilePathRulesLinks, ResolvesDanglingLinksAndLoops) {
    TempFolder root;
    fs::create_symlink(root / "b", root / "a");
    fs::create_symlink(root / "a", root / "b");
    fs::create_symlink("missing/deeper", root / "relative");
    fs::create_directories(root / "real");
    fs::create_symlink("real", root / "short");
    EXPECT_EQ(DidadivuHost::Files::FilePathRules::resolveLinks(root / "short/x/../y"), root / "real/y");
    EXPECT_EQ(DidadivuHost::Files::FilePathRules::resolveLinks(root / "relative/z"), root / "missing/deeper/z");
    // A loop ends without hanging.
    EXPECT_FALSE(DidadivuHost::Files::FilePathRules::resolveLinks(root / "a").empty());
}

}  // namespace
