/*
 * Checks how file names are cleaned, numbered and split, and how a folder is listed, using real
 * files in a temporary folder for each test that needs a disk. The two helpers open a HeldFolder
 * and hand that to the code under test, so lookups work on the held folder and not on a path
 * string. Most name rules are tables of inputs with their expected result, while the listing tests
 * prepare links, times and odd names on disk first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuHost/files/FileListing.h"
#include "DidadivuHost/files/FileNameCollator.h"
#include "DidadivuHost/files/FileNameRules.h"
#include "DidadivuHost/files/FileServiceError.h"
#include "DidadivuHost/files/HeldFolder.h"
#include "FileTestSupport.h"

using namespace DidadivuHost;
using FileTests::TempFolder;
using FileTests::writeFile;
namespace fs = std::filesystem;

namespace {

using DidadivuHost::Files::HeldFolder;

// The name chosen for `name` within the folder at `path`, held.
std::string uniqueNameIn(const std::string& path, const std::string& name) {
    const std::optional<HeldFolder> folder = HeldFolder::open(path);
    if (!folder) {
        // ADD_FAILURE marks the test as failed without leaving the function, which the ASSERT
        // macros cannot do in one that returns a value. The empty result then lets the caller
        // carry on.
        ADD_FAILURE() << "cannot hold " << path;
        return {};
    }
    return DidadivuHost::Files::FileNameRules::uniqueDestinationName(*folder, name);
}

// The entries of the folder at `path`, held.
std::vector<DidadivuProtocol::FileEntry> listed(const std::string& path,
                                                const DidadivuHost::Files::FileNameCollator& collator) {
    const std::optional<HeldFolder> folder = HeldFolder::open(path);
    if (!folder) {
        ADD_FAILURE() << "cannot hold " << path;
        return {};
    }
    return DidadivuHost::Files::FileListing::listDirectory(*folder, collator);
}

// Gives the message of the refusal, or an empty string if the name was accepted. The expected
// messages start with "invalid name: ", so an accepted name cannot match one by accident. An
// exception of another type escapes and fails the test.
std::string refusalOf(const std::string& name) {
    try {
        DidadivuHost::Files::FileNameRules::sanitizedName(name);
    } catch (const Files::FileOperationError& error) {
        EXPECT_EQ(error.kind(), Files::FileOperationError::Kind::refused);
        return error.message();
    }
    return {};
}

TEST(SanitizedName, AcceptsTrimmedNames) {
    // Trimming covers Unicode spaces and line feeds at both ends but leaves inner spaces alone.
    // The last row is 257 bytes long as given and passes, so the limit of 255 applies after
    // trimming. Three dots are an ordinary name, unlike one or two.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.pdf", "report.pdf"},
        {"  spaced name.txt \n", "spaced name.txt"},
        {"\xC2\xA0\xE3\x80\x80"
         "wide\xE2\x80\x83",
         "wide"},  // no-break, ideographic and em spaces
        {"한글 파일.txt", "한글 파일.txt"},
        {"...", "..."},
        {".hidden", ".hidden"},
        {std::string(255, 'a'), std::string(255, 'a')},
        {" " + std::string(255, 'b') + " ", std::string(255, 'b')},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(DidadivuHost::Files::FileNameRules::sanitizedName(input), expected) << "input: " << input;
    }
}

TEST(SanitizedName, RefusesWithTheNameAsGiven) {
    // The name with a NUL needs its length of 10 spelled out, since a plain literal would stop at
    // the NUL. The last row has 85 + 3 + 168 = 256 bytes but only 254 characters, which shows that
    // the limit counts bytes.
    const std::vector<std::string> refused = {
        "",
        "   ",
        ".",
        " .. ",
        "a/b",
        "/",
        std::string("nul\0inside", 10),
        "tab\tinside",
        "del\x7f",
        "evil\xE2\x80\xAEtxt.exe",  // U+202E right-to-left override
        "mark\xE2\x80\x8E",         // U+200E
        "isolate\xE2\x81\xA6x",     // U+2066
        std::string(256, 'a'),
        std::string(85, 'x') + "\xED\x95\x9C" + std::string(168, 'y'),  // 256 bytes with a Korean letter
    };
    for (const std::string& name : refused) {
        // The message repeats the untrimmed input, so " .. " is reported with both of its spaces.
        EXPECT_EQ(refusalOf(name), "invalid name: " + name) << "name: " << name;
    }
    // A name of exactly 255 bytes ending in a three-byte letter is fine.
    EXPECT_NO_THROW(DidadivuHost::Files::FileNameRules::sanitizedName(std::string(252, 'x') + "\xED\x95\x9C"));
}

TEST(UniqueDestinationName, NumbersTakenNames) {
    TempFolder folder;
    const std::string dir = folder.path();
    struct Case {
        std::vector<std::string> taken;
        std::string name;
        std::string expected;
    };
    // The number goes before the last extension only, hence "archive.tar (1).gz". A leading dot
    // does not start an extension and a trailing dot leaves none, so ".bashrc" and "name." get the
    // number at their very end.
    const std::vector<Case> cases = {
        {{}, "photo.jpg", "photo.jpg"},
        {{"photo.jpg"}, "photo.jpg", "photo (1).jpg"},
        {{"photo.jpg", "photo (1).jpg"}, "photo.jpg", "photo (2).jpg"},
        {{"README"}, "README", "README (1)"},
        {{".bashrc"}, ".bashrc", ".bashrc (1)"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
        {{"name."}, "name.", "name. (1)"},
    };
    for (const Case& c : cases) {
        // Starts each row with an empty folder, so names taken by an earlier row cannot shift the
        // number.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const std::string& name : c.taken) writeFile(dir + "/" + name, "x");
        EXPECT_EQ(uniqueNameIn(dir, c.name), c.expected) << c.name;
    }
    // A dangling link takes its name too.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_symlink(dir + "/nowhere", dir + "/link.txt");
    // A check that followed the link would find nothing at its target and give out "link.txt",
    // which is in use.
    EXPECT_EQ(uniqueNameIn(dir, "link.txt"), "link (1).txt");
}

TEST(UniqueDestinationName, FallsBackToAnIdentifierAfterAThousand) {
    TempFolder folder;
    writeFile(folder / "a.txt", "");
    // Together with a.txt itself this takes every numbered name up to "a (1000).txt".
    for (int n = 1; n <= 1000; ++n) writeFile(folder / ("a (" + std::to_string(n) + ").txt"), "");
    const std::string name = uniqueNameIn(folder.path(), "a.txt");
    // Has to stop the test on a mismatch, because substr(11) throws for a shorter name. The 16
    // characters are "a (" at 0 to 2, eight for the identifier at 3 to 10, and ").txt" from 11.
    ASSERT_EQ(name.size(), std::string("a (12345678).txt").size()) << name;
    EXPECT_EQ(name.substr(0, 3), "a (");
    EXPECT_EQ(name.substr(11), ").txt");
    // Accepts digits and the capitals A to F. The cast is needed because isxdigit is undefined for
    // negative char values.
    for (char c : name.substr(3, 8)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c));
}

TEST(PathComponents, SplitsPaths) {
    // A trailing slash is ignored, and the root has no last component. Joining to the root must
    // not double its slash.
    EXPECT_EQ(DidadivuHost::Files::FileNameRules::lastPathComponent("/a/b/"), "b");
    EXPECT_EQ(DidadivuHost::Files::FileNameRules::lastPathComponent("dir/file.txt"), "file.txt");
    EXPECT_EQ(DidadivuHost::Files::FileNameRules::lastPathComponent("/"), "");
    EXPECT_EQ(DidadivuHost::Files::FileNameRules::parentPath("/a/b"), "/a");
    EXPECT_EQ(DidadivuHost::Files::FileNameRules::parentPath("/a"), "/");
    EXPECT_EQ(DidadivuHost::Files::FileNameRules::joinPath("/", "x"), "/x");
}

std::vector<std::string> namesOf(const std::vector<DidadivuProtocol::FileEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
}

TEST(FileListing, SortsFoldersFirstInNaturalCaseInsensitiveOrder) {
    TempFolder folder;
    for (const char* name : {"file10", "file9", "File2", "beta", "Alpha", ".hidden"}) writeFile(folder / name, "x");
    fs::create_directories(folder / "zeta folder");
    fs::create_directories(folder / "Apple folder");
    fs::create_symlink(folder / "zeta folder", folder / "linkToFolder");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    const DidadivuHost::Files::FileNameCollator collator("en_US");
    const auto entries = listed(folder.path(), collator);
    // The link to a folder sorts among the folders, and the dangling link is left out: ten items
    // were made and nine are listed. Digits compare as numbers, which puts File2 before file9 and
    // file10, and case is ignored.
    EXPECT_EQ(namesOf(entries), (std::vector<std::string>{"Apple folder", "linkToFolder", "zeta folder", ".hidden",
                                                          "Alpha", "beta", "File2", "file9", "file10"}));
}

TEST(FileListing, FillsEntriesFromTheItemItself) {
    TempFolder folder;
    writeFile(folder / "data.bin", std::string(1234, 'd'));
    // The first element is the access time, left as it is by UTIME_OMIT, and the second the
    // modification time. The listing reports whole microseconds, so the last three digits of
    // 123456789 ns are cut off to give 1700000000123456.
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "data.bin").c_str(), times, 0), 0);
    fs::create_symlink(folder / "data.bin", folder / "link.bin");
    writeFile(folder / "old", "");
    // A time 100 seconds before the epoch cannot be held in the unsigned field and is listed as 0.
    const timespec before1970[2] = {{0, UTIME_OMIT}, {-100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "old").c_str(), before1970, 0), 0);
    // The byte FF never occurs in valid UTF-8. The listing must show the replacement character
    // U+FFFD in its place, which is the name looked up at the end.
    writeFile(folder / std::string("bad\xFFname"), "");

    const auto entries = listed(folder.path(), DidadivuHost::Files::FileNameCollator("en_US"));
    ASSERT_EQ(entries.size(), 4u);
    const auto find = [&](const std::string& name) {
        for (const auto& entry : entries) {
            if (entry.name == name) return entry;
        }
        ADD_FAILURE() << "missing " << name;
        return DidadivuProtocol::FileEntry{};
    };
    const auto data = find("data.bin");
    EXPECT_FALSE(data.isDirectory);
    EXPECT_EQ(data.sizeBytes, 1234u);
    EXPECT_EQ(data.modifiedAtUs, std::optional<std::uint64_t>(1700000000123456ULL));
    EXPECT_TRUE(data.isReadable);
    EXPECT_FALSE(data.isTruncated);
    // A link reports its own size.
    EXPECT_EQ(find("link.bin").sizeBytes, (folder / "data.bin").size());
    EXPECT_EQ(find("old").modifiedAtUs, std::optional<std::uint64_t>(0));
    find("bad\xEF\xBF\xBDname");
}

TEST(FileListing, RefusesMoreThanFiveThousandEntries) {
    TempFolder folder;
    for (int i = 0; i < 5000; ++i) writeFile(folder / ("f" + std::to_string(i)), "");
    // Exactly 5000 entries still pass. One more makes the whole listing fail instead of returning
    // a shortened one.
    EXPECT_EQ(listed(folder.path(), DidadivuHost::Files::FileNameCollator()).size(), 5000u);
    writeFile(folder / "one more", "");
    try {
        listed(folder.path(), DidadivuHost::Files::FileNameCollator());
        FAIL() << "no error";
    } catch (const Files::FileSystemError& error) {
        EXPECT_EQ(error.kind(), Files::FileSystemError::tooManyEntries);
        EXPECT_STREQ(error.what(),
                     "directory listing exceeded 5000 entries; refusing to send an oversized response that could "
                     "block the control stream");
    }
}

}  // namespace
