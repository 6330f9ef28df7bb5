// The install: `cmake --install` of this build tree into a temporary prefix
// (a folder name with a space in it), the files it lays out, the desktop
// entry, and the installed app started as its entry says: it runs the
// installed host, not the build tree's, and stops it on SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Ghostpane/ChildProcess.h"

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using GhostpaneTesting::ChildProcess;
using GhostpaneTesting::environmentWith;
using GhostpaneTesting::eventually;
using GhostpaneTesting::readFile;

// Two cases leave `status` empty, a program that never started and one that ran out of time, and
// succeeded() is false for both.
struct ToolRun {
    std::optional<int> status;  // raw wait status; none when it did not end in time
    std::string output;
    std::string errors;
    // WEXITSTATUS means something only once WIFEXITED holds. A program ended by a signal has no
    // exit code and counts as failed here.
    bool succeeded() const { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }
    std::string text() const { return output + errors; }
};

// Runs a program to its end, for at most 120 seconds, with its two output streams sent to files in
// `scratch`, which must already exist. Each run uses the same two file names, so the texts are
// read into the result before another run can replace them.
ToolRun run(const std::vector<std::string>& arguments, const fs::path& scratch) {
    ChildProcess child(arguments, environmentWith({}), scratch / "run.out", scratch / "run.err");
    if (!child.started()) return {};
    ToolRun result;
    result.status = child.waitForExit(120s);
    result.output = readFile(scratch / "run.out");
    result.errors = readFile(scratch / "run.err");
    return result;
}

// Looks in three fixed folders and ignores PATH. The first executable match wins, and callers
// treat an empty result as a reason to leave out a check.
std::optional<fs::path> findTool(const std::string& name) {
    for (const fs::path folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        if (::access((folder / name).c_str(), X_OK) == 0) return folder / name;
    }
    return std::nullopt;
}

// The values of a desktop entry's [Desktop Entry] group, by key.
std::map<std::string, std::string> desktopEntryKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line;
    bool inGroup = false;
    while (std::getline(lines, line)) {
        if (line.starts_with('[')) {
            // Any other group header switches collecting off, so an Exec key in a later group
            // can't replace the main one.
            inGroup = line == "[Desktop Entry]";
        } else if (inGroup && line.find('=') != std::string::npos) {
            // The split is at the first "=", so "Exec=a=b" gives key "Exec" and value "a=b". A
            // translated key keeps its suffix, as in "Name[ko]", and a repeated key takes its last
            // value.
            keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return keys;
}

// An Exec value as a launcher reads it: the file's string escapes, then
// quoting and the escapes inside quotes, then "%%" as a literal "%".
std::vector<std::string> execArguments(const std::string& value) {
    // The two passes must stay apart and in this order. Inside quotes, four backslashes in the
    // file become two here and one in the second pass.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false;
    // Kept apart from `current` being non-empty, so that "" in quotes still yields an empty
    // argument while a run of spaces yields none. For example, `"a b"  c` gives `a b` and `c`.
    bool inArgument = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            if (c == '\\' && i + 1 < unescaped.size()) {
                current += unescaped[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == ' ') {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            inArgument = true;
            if (c == '"') {
                quoted = true;
            } else {
                current += c;
            }
        }
    }
    // The last argument has no space after it to push it, so it is added here.
    if (inArgument) arguments.push_back(current);
    // This comes after the splitting and works on whole arguments: "100%%" becomes "100%". A
    // single "%" with a letter stays in place and would show up in a comparison.
    for (auto& argument : arguments) argument = std::regex_replace(argument, std::regex("%%"), "%");
    return arguments;
}

// The sizes of the app icon the project renders (ui/icons/app-icon-<N>.png).
std::map<int, fs::path> renderedAppIcons() {
    std::map<int, fs::path> icons;
    const std::regex name("app-icon-([0-9]+)\\.png");
    for (const auto& entry : fs::directory_iterator(DIDADIVU_APP_ICON_DIR)) {
        std::smatch match;
        const std::string file = entry.path().filename().string();
        // The whole file name has to match, so "app-icon-64.png" is stored under 64 and a name
        // with anything extra is passed over.
        if (std::regex_match(file, match, name)) icons[std::stoi(match[1])] = entry.path();
    }
    return icons;
}

// Paths are relative to `root`, so the result can be compared directly with a list of expected
// names. Folders themselves are not listed.
std::set<std::string> filesUnder(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

// Binds to port 0 on the loopback address, which makes the kernel pick an unused port, then reads
// the choice back with getsockname. The socket is closed before returning so that the host can
// bind the port itself.
int freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The running children of `parent` (from /proc/<pid>/stat), with their executables.
std::map<pid_t, fs::path> childrenOf(pid_t parent) {
    std::map<pid_t, fs::path> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(entry.path() / "stat");
        // The command name stands in parentheses and may itself hold spaces or ")", so fields are
        // counted from the last one. "42 (a) b) S 7" gives state S and parent 7.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        pid_t parentPid = 0;
        fields >> state >> parentPid;
        // A zombie still names its parent until it is reaped, but it no longer runs anything.
        if (parentPid != parent || state == 'Z') continue;
        std::error_code error;
        // With the error code, a link that can't be read gives an empty path instead of an
        // exception that would end the scan.
        children[std::stoi(name)] = fs::read_symlink(entry.path() / "exe", error);
    }
    return children;
}

// Gone, or a zombie waiting to be reaped: nothing runs any more.
bool processEnded(pid_t pid) {
    const std::string stat = readFile(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    // A space follows the ")", so the state letter is two places after it: "42 (x) Z 7" gives "Z".
    // Text without a ")" counts as a process that is gone.
    return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// Tells whether the display accepts a connection and offers XTEST. The three numbers are outputs
// the Xlib call requires, and nothing here uses them.
bool xDisplayWithXTest(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return false;
    int opcode = 0, event = 0, error = 0;
    const bool present = XQueryExtension(connection, "XTEST", &opcode, &event, &error);
    XCloseDisplay(connection);
    return present;
}

// Installs once for the whole suite, and the tests then inspect that one prefix. The members are
// static because GoogleTest builds a new fixture object for each test, while the install has to
// outlive them all.
class InstalledApplication : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char folderTemplate[] = "/tmp/didadivu-install-XXXXXX";
        ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
        root_ = folderTemplate;
        prefix_ = root_ / "Didadivu prefix";
        // The scratch folder lies beside the prefix, not in it, so captured output never appears
        // among the installed files.
        fs::create_directories(root_ / "scratch");
        install_ = run({DIDADIVU_CMAKE_COMMAND, "--install", DIDADIVU_BUILD_DIR, "--prefix", prefix_.string()},
                       root_ / "scratch");
    }
    static void TearDownTestSuite() {
        // Taking an error code keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A fatal failure in SetUp keeps the test body from running, so a broken install is reported
    // with its own output and not through missing files.
    void SetUp() override { ASSERT_TRUE(install_.succeeded()) << install_.text(); }

    static fs::path desktopEntry() { return prefix_ / "share/applications/didadivu.desktop"; }

    static inline fs::path root_;
    static inline fs::path prefix_;
    static inline ToolRun install_;
};

TEST_F(InstalledApplication, LaysOutTheProgramsIconsAndMenuEntryAndNothingElse) {
    const auto icons = renderedAppIcons();
    // With no icons the loop below would check nothing and still pass.
    ASSERT_FALSE(icons.empty()) << "no app-icon-<N>.png in " << DIDADIVU_APP_ICON_DIR;

    std::set<std::string> expected{"bin/DidadivuApp", "libexec/didadivu/DidadivuHost", "libexec/didadivu/Ghostpane",
                                   "share/applications/didadivu.desktop"};
    for (const auto& [size, source] : icons) {
        // Size 64, for example, gives "share/icons/hicolor/64x64/apps/didadivu.png".
        const std::string installed =
            "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/didadivu.png";
        expected.insert(installed);
        EXPECT_EQ(readFile(prefix_ / installed), readFile(source)) << installed;
    }
    // No test, bench or tool program comes along.
    EXPECT_EQ(filesUnder(prefix_), expected);

    const auto ldd = findTool("ldd");
    for (const char* program : {"bin/DidadivuApp", "libexec/didadivu/DidadivuHost", "libexec/didadivu/Ghostpane"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(::access((prefix_ / program).c_str(), X_OK), 0);
        // Without ldd only the library checks are left out; the file list and the execute
        // permission are still tested.
        if (!ldd) continue;
        // Every library resolves, and none from the build tree.
        const ToolRun libraries = run({ldd->string(), (prefix_ / program).string()}, root_ / "scratch");
        ASSERT_TRUE(libraries.succeeded()) << libraries.text();
        // ldd can end with success even when a library is missing, so its text has to be searched
        // as well.
        EXPECT_EQ(libraries.output.find("not found"), std::string::npos) << libraries.output;
        EXPECT_EQ(libraries.output.find(DIDADIVU_BUILD_DIR), std::string::npos) << libraries.output;
    }
}

TEST_F(InstalledApplication, MenuEntryNamesTheInstalledAppInEnglishAndKorean) {
    const auto keys = desktopEntryKeys(readFile(desktopEntry()));
    // at() throws when a key is missing, which GoogleTest reports as a failure of this test.
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(keys.at("Name"), "Didadivu");
    EXPECT_EQ(keys.at("Name[ko]"), "Didadivu");
    EXPECT_FALSE(keys.at("Comment").empty());
    // Equal texts would mean that the Korean entry merely repeats the default one.
    EXPECT_NE(keys.at("Comment[ko]"), keys.at("Comment"));
    EXPECT_EQ(keys.at("Categories"), "Network;RemoteAccess;");
    // The icon name resolves to the installed theme icons.
    EXPECT_TRUE(fs::exists(prefix_ / "share/icons/hicolor" / "64x64/apps" / (keys.at("Icon") + ".png")));
    // The prefix's folder name holds a space: Exec quotes it.
    EXPECT_EQ(execArguments(keys.at("Exec")), std::vector<std::string>{(prefix_ / "bin/DidadivuApp").string()})
        << keys.at("Exec");
}

TEST_F(InstalledApplication, MenuEntryPassesDesktopFileValidate) {
    const auto validate = findTool("desktop-file-validate");
    if (!validate) GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
    const ToolRun result = run({validate->string(), desktopEntry().string()}, root_ / "scratch");
    EXPECT_TRUE(result.succeeded()) << result.text();
    // Warnings and hints count as findings too.
    EXPECT_EQ(result.text(), "");
}

// Started as the menu entry says, with autostart on: the installed app runs
// the installed host and, on SIGTERM, stops it before it exits.
TEST_F(InstalledApplication, StartsTheInstalledHostAndStopsItOnSigterm) {
    const char* displayVariable = std::getenv("DISPLAY");
    // An empty DISPLAY is treated like an unset one.
    const std::string display = displayVariable && *displayVariable ? displayVariable : ":99";
    if (!xDisplayWithXTest(display)) {
        GTEST_SKIP() << "no X server with XTEST on " << display << " (run scripts/test-services start)";
    }
    const fs::path home = root_ / "home";
    const fs::path log = home / "state/Didadivu/app.log";
    // An ofstream doesn't create folders, so the path must exist before the settings are written.
    fs::create_directories(home / "config/Didadivu");
    {
        // The enclosing block closes the stream, so the settings are written out before the app
        // starts and reads them.
        std::ofstream settings(home / "config/Didadivu/Didadivu.conf");
        settings << "[General]\ndidadivu.autostart=true\ndidadivu.defaultPort=" << freeUdpPort() << "\n";
    }
    const auto exec = execArguments(desktopEntryKeys(readFile(desktopEntry())).at("Exec"));
    // The command is started below as exec[0] alone, so further arguments would be lost without
    // this check.
    ASSERT_EQ(exec.size(), 1u);

    // The app's own folders are temporary; the window stays off the shared
    // X server (offscreen), the host works on it. No PATH into the build tree.
    ChildProcess app({exec[0]},
                     environmentWith({{"HOME", home.string()},
                                      {"XDG_CONFIG_HOME", (home / "config").string()},
                                      {"XDG_DATA_HOME", (home / "data").string()},
                                      {"XDG_STATE_HOME", (home / "state").string()},
                                      {"DIDADIVU_CERT_DIR", std::nullopt},
                                      {"PATH", "/usr/bin:/bin"},
                                      {"DISPLAY", display},
                                      {"QT_QPA_PLATFORM", "offscreen"}}),
                     root_ / "app.out", root_ / "app.err");
    ASSERT_TRUE(app.started());
    // The wait also ends when the app exits, so an early crash fails at once and not after the
    // full 60 seconds.
    ASSERT_TRUE(eventually(
        [&] {
            return readFile(log).find("didadivu_real_msquic_listener_started") != std::string::npos ||
                   app.waitForExit(0ms).has_value();
        },
        60s))
        << readFile(log);
    // Tells the two ways out of the wait apart: only the log line proves that the listener came
    // up.
    ASSERT_NE(readFile(log).find("didadivu_real_msquic_listener_started"), std::string::npos)
        << readFile(log) << readFile(root_ / "app.err");

    // Collected before the signal, because a process whose parent has ended is handed to another
    // parent and could no longer be found this way. Other children of the app are ignored.
    std::map<pid_t, fs::path> hosts;
    for (const auto& [pid, executable] : childrenOf(app.pid())) {
        if (executable.filename() == "DidadivuHost") hosts[pid] = executable;
    }
    ASSERT_EQ(hosts.size(), 1u);
    // The full path matters here, since a host from the build tree would have the same file name.
    EXPECT_EQ(hosts.begin()->second, prefix_ / "libexec/didadivu/DidadivuHost");

    app.signal(SIGTERM);
    const auto status = app.waitForExit(30s);
    ASSERT_TRUE(status.has_value()) << readFile(log);
    // True only if the app handled SIGTERM and exited by itself; death by the signal would make
    // this false.
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    // Checked without any waiting, so the host must already have ended when the app exits.
    EXPECT_TRUE(processEnded(hosts.begin()->first)) << "the host process is still there";
    // Read after the exit so that lines logged during shutdown are included. They must show that
    // the host stopped and was not killed.
    const std::string text = readFile(log);
    EXPECT_NE(text.find("INFO DidadivuHost stopped"), std::string::npos) << text;
    EXPECT_EQ(text.find("killed it"), std::string::npos) << text;
}

}  // namespace
