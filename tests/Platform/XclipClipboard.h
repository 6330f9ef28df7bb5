#pragma once

// xclip as "another program" on the CLIPBOARD selection of the test X server.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/X11Clipboard.h"

namespace TestXclip {

inline bool installed() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

// Another program copies `bytes` (as `type`, through a file in `scratch`);
// returns once `clipboard` has seen the change.
inline void copy(Platform::X11Clipboard& clipboard, const std::string& display, const std::filesystem::path& scratch,
                 const std::string& bytes, const std::string& type = "UTF8_STRING") {
    using namespace std::chrono_literals;
    const std::filesystem::path file = scratch / "input";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::int64_t before = clipboard.changeCount();
    const std::string command =
        "xclip -display " + display + " -selection clipboard -t " + type + " -i " + file.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (int i = 0; i < 400 && clipboard.changeCount() == before; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_NE(clipboard.changeCount(), before) << "xclip's copy was not noticed";
}

// What another program pastes (as `type`).
inline std::string paste(const std::string& display, const std::string& type = "UTF8_STRING") {
    const std::string command = "xclip -display " + display + " -selection clipboard -t " + type + " -o 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace TestXclip
