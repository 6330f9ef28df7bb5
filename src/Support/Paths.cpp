#include "Support/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace Support {
namespace {

std::filesystem::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path p(value);
    // The XDG rules ignore relative values.
    return p.is_absolute() ? p : std::filesystem::path();
}

}  // namespace

std::filesystem::path homeDirectory() {
    if (auto home = absoluteEnv("HOME"); !home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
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

std::filesystem::path temporaryDirectory() {
    if (auto tmp = absoluteEnv("TMPDIR"); !tmp.empty()) return tmp;
    return "/tmp";
}

}  // namespace Support
