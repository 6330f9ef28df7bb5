/*
 * Checks where the Ghostpane program is looked for and which of several copies is chosen. The
 * candidate paths are derived from the host's path alone, and a second step picks the first that
 * is an executable regular file. The test builds a small folder tree and changes it step by step
 * while the candidate list stays the same.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "DidadivuVirtualDisplay/GhostpaneLocator.h"
#include "VirtualDisplayTestSupport.h"

using namespace DidadivuVirtualDisplay;
using namespace VirtualDisplayTesting;

namespace {

TEST(VirtualDisplayGhostpaneLocator, SearchesBesideTheHostThenHelperFolderThenBuildTree) {
    TemporaryFolder folder;
    const auto root = folder.path();
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "libexec" / "didadivu");
    std::filesystem::create_directories(root / "Ghostpane");
    const auto host = root / "bin" / "DidadivuHost";

    const auto candidates = ghostpaneCandidates(host);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], root / "bin" / "Ghostpane");
    // Normalised before comparing, so a candidate may reach its folder through parent steps.
    EXPECT_EQ(candidates[1].lexically_normal(), root / "libexec" / "didadivu" / "Ghostpane");
    EXPECT_EQ(candidates[2].lexically_normal(), root / "Ghostpane" / "Ghostpane");

    EXPECT_EQ(firstExecutable(candidates), std::nullopt);

    // Present but not executable, or a folder: skipped.
    writeFile(root / "bin" / "Ghostpane", "");
    // Folders normally carry execute permission, so a check of the permission bits alone would
    // accept this one.
    std::filesystem::create_directory(root / "Ghostpane" / "Ghostpane");
    EXPECT_EQ(firstExecutable(candidates), std::nullopt);

    auto makeExecutable = [](const std::filesystem::path& path) {
        writeFile(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), 0755);
    };
    // The folder has to go before a file can take its name.
    std::filesystem::remove(root / "Ghostpane" / "Ghostpane");
    makeExecutable(root / "Ghostpane" / "Ghostpane");
    // Programs are added from the last candidate to the first, so each new result shows that an
    // earlier place wins over the later ones still present.
    EXPECT_EQ(firstExecutable(candidates), root / "Ghostpane" / "Ghostpane");
    makeExecutable(root / "libexec" / "didadivu" / "Ghostpane");
    EXPECT_EQ(firstExecutable(candidates), root / "libexec" / "didadivu" / "Ghostpane");
    ::chmod((root / "bin" / "Ghostpane").c_str(), 0755);
    EXPECT_EQ(firstExecutable(candidates), root / "bin" / "Ghostpane");
}

}  // namespace
