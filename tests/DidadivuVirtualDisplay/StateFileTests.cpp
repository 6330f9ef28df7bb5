/*
 * Checks how the identifiers of virtual displays are read from a state file. Reading and parsing
 * are separate: the reader returns text or nothing, and the parser turns text into numbers,
 * passing over lines it cannot use. A third group checks that each attempt gets a file name of its
 * own, so that two attempts cannot share a file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DidadivuVirtualDisplay/StateFile.h"
#include "VirtualDisplayTestSupport.h"

using namespace DidadivuVirtualDisplay;
using namespace VirtualDisplayTesting;

namespace {

struct ParseCase {
    const char* text;
    std::vector<std::uint32_t> expected;
};

TEST(VirtualDisplayStateFile, ParsesIdentifierLines) {
    // Each line is trimmed and must then be one decimal number from 1 to 4294967295. Zero,
    // 4294967296, -1, "12 34", "1e3" and "0x10" are skipped without spoiling their neighbours,
    // while "+5" gives 5 and "056" gives 56.
    const ParseCase cases[] = {
        {"", {}},
        {"12\n34", {12, 34}},
        {"12\n34\n", {12, 34}},
        {"12\n\n 34 \n0\nabc", {12, 34}},
        {"\t7\r\n", {7}},
        {"4294967295\n4294967296\n-1\n+5", {4294967295u, 5}},
        {"12 34\n1e3\n0x10\n056", {56}},
        {"\n\n\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDisplayIdentifiers(c.text), c.expected);
    }
}

TEST(VirtualDisplayStateFile, ReadsOnlyRegularUtf8FilesOfBoundedSize) {
    TemporaryFolder folder;
    const auto plain = folder.path() / "plain";
    writeFile(plain, "12\n34");
    EXPECT_EQ(readStateFileText(plain), std::optional<std::string>("12\n34"));

    EXPECT_EQ(readStateFileText(folder.path() / "missing"), std::nullopt);

    const auto link = folder.path() / "link";
    std::filesystem::create_symlink(plain, link);
    EXPECT_EQ(readStateFileText(link), std::nullopt) << "links are not followed";

    const auto fifo = folder.path() / "fifo";
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a careless
    // reader would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readStateFileText(fifo), std::nullopt) << "a FIFO neither blocks nor counts";

    const auto notUtf8 = folder.path() / "latin1";
    // The last byte begins a multi-byte UTF-8 sequence that never continues, so the whole file is
    // refused, including its valid first line.
    writeFile(notUtf8, "12\n\xe9");
    EXPECT_EQ(readStateFileText(notUtf8), std::nullopt);

    const auto huge = folder.path() / "huge";
    // One byte over the limit and made of digits only, so nothing but the size can cause the
    // refusal.
    writeFile(huge, std::string(maximumStateFileBytes + 1, '1'));
    EXPECT_EQ(readStateFileText(huge), std::nullopt);
}

TEST(VirtualDisplayStateFile, PathsAreFreshPerAttempt) {
    const auto first = newStateFilePath("/run/user/1000");
    const auto second = newStateFilePath("/run/user/1000");
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), "/run/user/1000");
    const auto name = first.filename().string();
    // Prefix, UUID and extension: 12 + 36 + 4 = 52 characters. The test stops on a mismatch
    // because the substring below relies on this layout.
    ASSERT_EQ(name.size(), std::string("didadivu_vd_").size() + 36 + 4);
    EXPECT_TRUE(name.starts_with("didadivu_vd_"));
    EXPECT_TRUE(name.ends_with(".txt"));
    const auto uuid = name.substr(12, 36);
    EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos) << "upper-case UUID text";
}

}  // namespace
