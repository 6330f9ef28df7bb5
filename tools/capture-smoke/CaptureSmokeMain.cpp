// Captures the main display for a few seconds, encodes it to H.264, cuts the
// frames into video datagrams and prints what came out as one JSON line.
// Exit status 0 for a "captured" result, 1 otherwise, 2 for bad arguments.
//
//   didadivu-capture-smoke [--duration SECONDS] [--frames LIMIT]

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "capture-smoke/CaptureSmokeRunner.h"

namespace {

bool parseInteger(const char* text, std::int64_t& value) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    value = parsed;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::int64_t duration = 2;
    std::int64_t frames = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::int64_t* target = arg == "--duration" ? &duration : arg == "--frames" ? &frames : nullptr;
        if (!target || i + 1 >= argc || !parseInteger(argv[i + 1], *target)) {
            std::cerr << "usage: didadivu-capture-smoke [--duration SECONDS] [--frames LIMIT]\n";
            return 2;
        }
        ++i;
    }
    const auto result = CaptureSmoke::CaptureSmokeRunner(duration, frames).run();
    std::cout << result.jsonText() << std::endl;
    return result.result == "captured" ? 0 : 1;
}
