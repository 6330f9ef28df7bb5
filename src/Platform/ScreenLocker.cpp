/*
 * Locks the session by trying external commands in order of preference until one starts.
 * candidates() derives the commands from the environment given at construction, and lock()
 * resolves each in the configured folders and runs it.
 */
#include "Platform/ScreenLocker.h"

#include <cstdlib>
#include <system_error>

namespace Platform {

ScreenLocker::Environment ScreenLocker::detect() {
    Environment environment;
    const char* session = std::getenv("XDG_SESSION_ID");
    std::error_code error;
    // With the error_code overload a failed check counts as no logind session instead of throwing.
    environment.logindSession =
        session != nullptr && *session != '\0' && std::filesystem::is_directory("/run/systemd/seats", error);
    return environment;
}

ScreenLocker::ScreenLocker(std::shared_ptr<ToolRunner> runner, Environment environment)
    : runner_(std::move(runner)), environment_(std::move(environment)) {}

std::vector<std::vector<std::string>> ScreenLocker::candidates() const {
    std::vector<std::vector<std::string>> list;
    if (environment_.logindSession) list.push_back({"loginctl", "lock-session"});
    list.push_back({"xdg-screensaver", "lock"});
    return list;
}

std::optional<int> ScreenLocker::lock() {
    for (const auto& command : candidates()) {
        const auto program = ToolRunner::locate(command.front(), environment_.toolFolders);
        if (!program) continue;
        const std::vector<std::string> arguments(command.begin() + 1, command.end());
        // A tool that started ends the search even with a non-zero status.
        if (auto result = runner_->run(*program, arguments, toolTimeout)) return result->status;
    }
    return std::nullopt;
}

}  // namespace Platform
