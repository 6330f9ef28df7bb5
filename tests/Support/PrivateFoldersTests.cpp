/*
 * Checks that createPrivateFolders gives each folder it makes mode 0700 and leaves existing ones
 * alone, and that a plain file anywhere on the path is an error. The first test works under a zero
 * umask, so the private mode has to come from the function and not from the environment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "Support/PrivateFolders.h"

namespace fs = std::filesystem;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        char tmpl[] = "/tmp/didadivu-private-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Gives 0 when stat fails, so a folder that was never made also fails the comparison with 0700.
// The mask 07777 keeps the setuid, setgid and sticky bits, so a stray one would show up too.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// A umask that would leave new folders open to everyone.
class OpenUmask {
public:
    // umask returns the previous mask while setting the new one; the destructor puts it back
    // because the mask belongs to the whole process.
    OpenUmask() : old_(::umask(0)) {}
    ~OpenUmask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(PrivateFolders, EveryFolderMadeIsTheOwnersAndFoldersThatExistStayAsTheyAre) {
    OpenUmask umask;
    struct Case {
        std::string what;
        std::string folder;             // below the test's folder
        std::vector<std::string> made;  // folders that must end 0700
    };
    const std::vector<Case> cases = {
        {"a chain of missing folders",
         "share/Didadivu/performance",
         {"share", "share/Didadivu", "share/Didadivu/performance"}},
        {"a trailing separator", "state/Didadivu/", {"state", "state/Didadivu"}},
        {"dot components", "config/./x/../Didadivu", {"config", "config/Didadivu"}},
        {"below a folder that exists", "open/Didadivu", {"open/Didadivu"}},
    };
    TempFolder root;
    // Under the zero umask this folder starts as 0777. The chmod gives it a known mode other than
    // 0700, so the last check can tell whether createPrivateFolders touched it.
    fs::create_directory(root.path / "open");
    ::chmod((root.path / "open").c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Support::createPrivateFolders(root.path / c.folder);
        for (const std::string& made : c.made) EXPECT_EQ(modeOf(root.path / made), 0700u) << made;
        Support::createPrivateFolders(root.path / c.folder);  // again: nothing to do
    }
    // In config/./x/../Didadivu the x is cancelled by the .. after it, so it must not be created
    // on the way.
    EXPECT_FALSE(fs::exists(root.path / "config/x"));
    EXPECT_EQ(modeOf(root.path / "open"), 0755u);
}

TEST(PrivateFolders, APlainFileInTheWayIsAnError) {
    TempFolder root;
    std::ofstream(root.path / "plain") << "x";
    // The file stands once as the last component and once as a parent of the folder wanted.
    for (const fs::path& folder : {root.path / "plain", root.path / "plain/Didadivu"}) {
        SCOPED_TRACE(folder.string());
        EXPECT_THROW(Support::createPrivateFolders(folder), std::system_error);
    }
    EXPECT_TRUE(fs::is_regular_file(root.path / "plain"));
}

}  // namespace
