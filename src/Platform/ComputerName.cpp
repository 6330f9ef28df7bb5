/*
 * Looks for a non-empty pretty name in an environment-style file and falls back to gethostname().
 * A file that cannot be opened simply yields no lines, and an empty result means that both ways
 * failed.
 */
#include "Platform/ComputerName.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string_view>

namespace Platform {
namespace {

// A value of an environment-style file: quoted with " (backslash escapes)
// or ', or bare.
std::string unquote(std::string_view value) {
    // Trailing blanks must go first, or a carriage return after the closing quote would hide the
    // quoting.
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
        value.remove_suffix(1);
    }
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string out;
        value = value.substr(1, value.size() - 2);
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Skips the backslash and keeps the next character as it is, so a\"b becomes a"b; a
            // lone final backslash is kept.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out.push_back(value[i]);
        }
        return out;
    }
    return std::string(value);
}

}  // namespace

std::string computerName(const std::filesystem::path& machineInfo) {
    std::ifstream file(machineInfo);
    std::string line;
    while (std::getline(file, line)) {
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (line.starts_with(key)) {
            std::string pretty = unquote(std::string_view(line).substr(key.size()));
            if (!pretty.empty()) return pretty;
        }
    }
    char host[HOST_NAME_MAX + 1] = {};
    // The last byte is held back and stays zero, so the text is terminated even if the name was
    // cut.
    if (gethostname(host, sizeof host - 1) == 0) return host;
    return {};
}

}  // namespace Platform
