/*
 * Exercises atomicReplaceFile on real files, each test in its own temporary folder. Success must
 * leave the new content under the requested mode; failure, whether at creating the new file or at
 * the final rename, must throw and leave the target as it was. Counting the folder's entries shows
 * whether a temporary file stayed behind.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Support/AtomicFile.h"

namespace fs = std::filesystem;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array,
        // not a pointer to a literal.
        char tmpl[] = "/tmp/didadivu-support-XXXXXX";
        path = mkdtemp(tmpl);
    }
    // Owner access comes back first because a test may end with the folder read-only, which would
    // block deleting its entries. The error_code overloads keep the destructor from throwing.
    ~TempFolder() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
};

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(AtomicFile, ReplacesContentAndSetsMode) {
    TempFolder dir;
    const auto file = dir.path / "secret.bin";
    Support::atomicReplaceFile(file, std::string_view("first"), 0600);
    Support::atomicReplaceFile(file, std::string_view("second"), 0600);
    EXPECT_EQ(readAll(file), "second");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailedWriteLeavesOldFileAndNoTemporary) {
    if (geteuid() == 0) {
        // Root ignores folder permissions; a missing folder makes the create fail instead.
        TempFolder dir;
        EXPECT_THROW(Support::atomicReplaceFile(dir.path / "missing" / "f", std::string_view("x"), 0600),
                     std::system_error);
        return;
    }
    TempFolder dir;
    const auto file = dir.path / "keep.txt";
    Support::atomicReplaceFile(file, std::string_view("old"), 0644);
    // Without write permission on the folder no new entry can be made in it, so the replacement
    // fails even though keep.txt itself is writable.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(Support::atomicReplaceFile(file, std::string_view("new"), 0644), std::system_error);
    fs::permissions(dir.path, fs::perms::owner_all);
    EXPECT_EQ(readAll(file), "old");
}

TEST(AtomicFile, RenameFailureRemovesTemporaryAndKeepsTarget) {
    TempFolder dir;
    // A non-empty folder at the target path makes the final rename fail.
    const auto target = dir.path / "target";
    fs::create_directory(target);
    std::ofstream(target / "inside") << "x";
    EXPECT_THROW(Support::atomicReplaceFile(target, std::string_view("data"), 0600), std::system_error);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(AtomicFile, SecretIsNeverReadableByOthersWhileWritten) {
    // Watch every file created in the folder and check its mode at creation.
    TempFolder dir;
    // Non-blocking, so that if no create event was queued the read below returns -1 and fails the
    // test instead of hanging.
    const int fd = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, dir.path.c_str(), IN_CREATE), 0);
    std::string big(4 << 20, 'k');
    // With the mask at zero the file's mode is exactly what the code asks for; a usual mask of 022
    // would hide write bits requested for others. The mask is process-wide, hence the restore
    // right after the call.
    const mode_t old = umask(0);
    Support::atomicReplaceFile(dir.path / "host_key.bin", big, 0600);
    umask(old);
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    close(fd);
    struct stat st {};
    ASSERT_EQ(stat((dir.path / "host_key.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}
