/*
 * Sets the process environment and checks which folders the path functions derive from it. The
 * variables outlive a test, so each test first sets or clears those it depends on. The documents
 * folder also depends on a user-dirs.dirs file, which the second test rewrites for each case.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>

#include "Support/Paths.h"

TEST(Paths, XdgFoldersFollowTheEnvironment) {
    setenv("HOME", "/home/tester", 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("TMPDIR");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Support::configDirectory(), "/home/tester/.config/Didadivu");
    EXPECT_EQ(Support::applicationSupportDirectory(), "/home/tester/.local/share/Didadivu");
    EXPECT_EQ(Support::logsDirectory(), "/home/tester/.local/state/Didadivu");
    EXPECT_EQ(Support::temporaryDirectory(), "/tmp");
    setenv("XDG_DATA_HOME", "/data", 1);
    // A relative value counts as unset, so the logs folder below stays under HOME while the
    // absolute values take effect.
    setenv("XDG_STATE_HOME", "relative/ignored", 1);
    setenv("TMPDIR", "/scratch", 1);
    setenv("XDG_CONFIG_HOME", "/config", 1);
    EXPECT_EQ(Support::configDirectory(), "/config/Didadivu");
    EXPECT_EQ(Support::applicationSupportDirectory(), "/data/Didadivu");
    EXPECT_EQ(Support::logsDirectory(), "/home/tester/.local/state/Didadivu");
    EXPECT_EQ(Support::temporaryDirectory(), "/scratch");
}

#include <filesystem>
#include <fstream>

TEST(Paths, DocumentsFolderFollowsUserDirs) {
    // The test above leaves TMPDIR at /scratch, and temp_directory_path would throw if that is not
    // an existing folder.
    unsetenv("TMPDIR");
    const auto root = std::filesystem::temp_directory_path() / ("didadivu-paths-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "config");
    setenv("HOME", "/home/tester", 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    EXPECT_EQ(Support::documentsDirectory(), "/home/tester/Documents");  // no file

    const auto write = [&](const std::string& text) {
        // The stream is a temporary, so the text is flushed and the file closed before
        // documentsDirectory reads it.
        std::ofstream(root / "config" / "user-dirs.dirs", std::ios::trunc) << text;
    };
    // Each file text is paired with the folder it must give. An escaped quote is unescaped, a bare
    // "$HOME/" loses its trailing slash, and when the key appears twice the last one wins, so a
    // then b gives b. An unquoted or relative value falls back to Documents.
    const struct {
        std::string file;
        std::filesystem::path expected;
    } cases[] = {
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         "/home/tester/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My\\\"Docs\"\n", "/home/tester/My\"Docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/tester"},
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", "/home/tester/Documents"},  // neither form: ignored
        {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", "/home/tester/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/tester/b"},
    };
    for (const auto& c : cases) {
        write(c.file);
        EXPECT_EQ(Support::documentsDirectory(), c.expected) << c.file;
    }
    // Cleared before the folder goes, so the variable does not keep naming a deleted path.
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(root);
}
