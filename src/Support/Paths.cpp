/*
 * Works out per-user folders from environment variables, with fixed fallbacks. The lookups share
 * absoluteEnv, whose empty path means "no usable value", so callers test for empty and then build
 * their default. The documents folder also needs a file, which is read line by line with
 * userDirValue as the parser. Nothing is cached or created: a call reads the environment afresh,
 * and the folder it returns may not exist.
 */
#include "Support/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace Support {
namespace {

// Unset, empty and relative values all give an empty path, so callers need a single test.
std::filesystem::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path p(value);
    // The XDG rules ignore relative values.
    return p.is_absolute() ? p : std::filesystem::path();
}

// The value of one line `NAME="$HOME/..."` or `NAME="/abs"` of user-dirs.dirs,
// with backslash escapes removed; none for other forms.
std::optional<std::filesystem::path> userDirValue(const std::string& line, const std::string& name,
                                                  const std::filesystem::path& home) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // i is at most line.size() here, a position compare() accepts; a blank line compares an empty
    // tail and fails.
    if (line.compare(i, name.size(), name) != 0) return std::nullopt;
    i += name.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Also turns away a longer name that merely starts with `name`, since its next character is
    // not '='.
    if (i >= line.size() || line[i] != '=') return std::nullopt;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '"') return std::nullopt;
    ++i;
    std::string value;
    bool closed = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        // The escaped character is taken as it is, so `\"` does not end the value.
        if (c == '\\' && i + 1 < line.size()) {
            value += line[++i];
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            value += c;
        }
    }
    // What follows the closing quote is ignored, but a value without one is refused.
    if (!closed) return std::nullopt;
    const std::string homePrefix = "$HOME";
    if (value.compare(0, homePrefix.size(), homePrefix) == 0) {
        const std::string rest = value.substr(homePrefix.size());
        if (rest.empty() || rest == "/") return home;
        // "$HOMEWORK/x" leaves "WORK/x": a different variable, not a path below home.
        if (rest[0] != '/') return std::nullopt;
        // The slash must go, because an absolute right operand replaces the left one: for
        // "$HOME/Docs", home / "/Docs" would be "/Docs".
        return home / rest.substr(1);
    }
    if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
    return std::nullopt;
}

}  // namespace

std::filesystem::path homeDirectory() {
    if (auto home = absoluteEnv("HOME"); !home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry gives 0 with a null result, so both are tested. pw_dir points into
    // `buffer`; the returned path copies it before the buffer is destroyed.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
        return result->pw_dir;
    }
    return "/";
}

std::filesystem::path configDirectory() {
    auto base = absoluteEnv("XDG_CONFIG_HOME");
    if (base.empty()) base = homeDirectory() / ".config";
    return base / "Didadivu";
}

std::filesystem::path applicationSupportDirectory() {
    auto base = absoluteEnv("XDG_DATA_HOME");
    if (base.empty()) base = homeDirectory() / ".local" / "share";
    return base / "Didadivu";
}

std::filesystem::path logsDirectory() {
    auto base = absoluteEnv("XDG_STATE_HOME");
    if (base.empty()) base = homeDirectory() / ".local" / "state";
    return base / "Didadivu";
}

std::filesystem::path documentsDirectory() {
    const auto home = homeDirectory();
    auto config = absoluteEnv("XDG_CONFIG_HOME");
    if (config.empty()) config = home / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    std::optional<std::filesystem::path> found;
    std::string line;
    // The last assignment wins, as when the file is sourced by a shell.
    while (std::getline(in, line)) {
        // A line that does not parse leaves an earlier match in place.
        if (auto value = userDirValue(line, "XDG_DOCUMENTS_DIR", home)) found = std::move(value);
    }
    return found ? *found : home / "Documents";
}

std::filesystem::path temporaryDirectory() {
    if (auto tmp = absoluteEnv("TMPDIR"); !tmp.empty()) return tmp;
    return "/tmp";
}

}  // namespace Support
