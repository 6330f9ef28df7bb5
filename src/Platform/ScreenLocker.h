#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ToolRunner.h"

namespace Platform {

// Locks the user's session with the desktop's own tools: "loginctl
// lock-session" when the process belongs to a logind session, else
// "xdg-screensaver lock" (also when loginctl is not installed). The tools
// are found in fixed system folders and started with a fixed argument list.
class ScreenLocker {
public:
    static constexpr std::chrono::milliseconds toolTimeout{5000};

    struct Environment {
        bool logindSession = false;
        std::vector<std::filesystem::path> toolFolders{"/usr/bin", "/bin"};
    };
    // A logind session exists when systemd-logind runs (/run/systemd/seats)
    // and the process has a session identifier (XDG_SESSION_ID).
    static Environment detect();

    ScreenLocker(std::shared_ptr<ToolRunner> runner, Environment environment);

    // The lock tool's exit status (-1 when it did not end in time), or none
    // when no lock tool could be started.
    std::optional<int> lock();

    // The program and arguments that lock() tries, in order.
    std::vector<std::vector<std::string>> candidates() const;

private:
    std::shared_ptr<ToolRunner> runner_;
    Environment environment_;
};

}  // namespace Platform
