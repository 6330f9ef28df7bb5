/*
 * Compares the monitors reported by RandrDisplaySource with those that xrandr prints for the same
 * X server, and checks the error for a display that cannot be opened. xrandrMonitors is the
 * independent reference: it runs the tool and parses its lines. Without a server or a usable
 * xrandr the comparison is skipped, not failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "Platform/RandrDisplaySource.h"

namespace {

// An empty DISPLAY leads to the fallback just like an unset one.
std::string testDisplayName() {
    const char* env = std::getenv("DISPLAY");
    return env && *env ? env : ":99";
}

struct ListedMonitor {
    std::string name;
    Platform::DisplayRect bounds;
    bool primary = false;
};

// The monitors as `xrandr --listmonitors` prints them, e.g.
// " 0: +*screen 1920/508x1080/286+0+0  screen".
std::optional<std::vector<ListedMonitor>> xrandrMonitors(const std::string& display) {
    const std::string command = "xrandr --display '" + display + "' --listmonitors 2>/dev/null";
    // With pclose as its deleter the pointer also reaps the shell, whichever way the function
    // returns.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
    // Group 1 is the star of a primary monitor, 2 the name, 3 and 4 the width and height, 5 and 6
    // the signed offsets. The millimetres after each slash are skipped, so the example above gives
    // "*", "screen", 1920, 1080, +0 and +0.
    const std::regex line(R"(^\s*\d+: \+?(\*?)(\S+) (\d+)/\d+x(\d+)/\d+([+-]\d+)([+-]\d+))");
    std::vector<ListedMonitor> monitors;
    std::size_t start = 0;
    // The header tells an empty list from a failed call: "Monitors: 0" gives an empty vector,
    // output without a header gives no value.
    bool sawHeader = false;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        const std::string text = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A last line without a newline moves start to the end, which finishes the loop.
        start = end == std::string::npos ? output.size() : end + 1;
        if (text.rfind("Monitors:", 0) == 0) sawHeader = true;
        std::smatch m;
        if (std::regex_search(text, m, line)) {
            // DisplayRect takes the offsets before the size, hence the order 5, 6, 3, 4. stoi
            // accepts the leading sign.
            monitors.push_back(
                {m[2], {std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[3]), std::stoi(m[4])}, !m[1].str().empty()});
        }
    }
    if (!sawHeader) return std::nullopt;
    return monitors;
}

TEST(RandrDisplaySource, MonitorsMatchTheListOfXrandr) {
    std::unique_ptr<Platform::RandrDisplaySource> source;
    try {
        source = std::make_unique<Platform::RandrDisplaySource>(testDisplayName());
    } catch (const Platform::X11ConnectionError& error) {
        GTEST_SKIP() << error.what() << " (start the X server with scripts/test-services start)";
    }
    const auto listed = xrandrMonitors(testDisplayName());
    if (!listed) GTEST_SKIP() << "xrandr gave no monitor list";

    // Another test may add or remove a monitor meanwhile: compare a few times.
    bool matched = false;
    for (int attempt = 0; attempt < 3 && !matched; ++attempt) {
        const auto displays = source->displays();
        const auto again = xrandrMonitors(testDisplayName());
        // Differing counts may come from a change between the two queries, so this uses up an
        // attempt instead of failing at once.
        if (!again || again->size() != displays.size()) continue;
        // Holds until a monitor is missing or differs. As the counts are equal, finding each
        // xrandr monitor by its name leaves no extra display, provided the names are unique.
        matched = true;
        for (const auto& monitor : *again) {
            auto it =
                std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.name == monitor.name; });
            if (it == displays.end() || it->bounds != monitor.bounds || it->isPrimary != monitor.primary) {
                matched = false;
            }
        }
        if (!matched) continue;
        for (std::size_t i = 0; i < displays.size(); ++i) {
            EXPECT_NE(displays[i].displayID, 0u);
            // Strictly less rules out a repeated identifier as well as a wrong order.
            if (i > 0) {
                EXPECT_LT(displays[i - 1].displayID, displays[i].displayID) << "sorted by identifier";
            }
        }
        // The source has to follow the same rule as the free function over a list, and may have no
        // main display only when there are no displays.
        EXPECT_EQ(source->mainDisplayID(), Platform::mainDisplayID(displays));
        EXPECT_TRUE(source->mainDisplayID().has_value() || displays.empty());
    }
    EXPECT_TRUE(matched) << "the monitor list differs from xrandr --listmonitors";
}

TEST(RandrDisplaySource, UnknownDisplayIsReportedAsUnavailable) {
    try {
        // The constructor has to connect by itself for the error to arise here; a server running
        // on display 4711 would make the test fail.
        Platform::RandrDisplaySource source(":4711");
        FAIL() << "opened a display that does not exist";
    } catch (const Platform::X11ConnectionError& error) {
        EXPECT_EQ(error.kind(), Platform::X11ConnectionError::Kind::displayUnavailable);
    }
}

}  // namespace
