// Appends lines to the application log of a controller whose main window has
// every tab built, at the largest log size (10000 entries, the log already
// full), and prints the main thread's time per line as one JSON line. Lines
// come in bursts (as the host's output arrives in chunks) and the pending
// events are processed after each burst, so the views' deferred layout and
// painting count:
//   "ms_per_line"             the Logs tab on screen, bursts of --burst lines
//   "ms_per_line_one_by_one"  the Logs tab on screen, the events processed
//                             after every line (a layout and a paint each)
//   "ms_per_line_logs_hidden" the overview on screen, the Logs tab hidden
//
//   AppLogBenchmark [--lines N] [--burst N] [--only CASE]
//   (defaults: 1000 lines per case, bursts of 20; --only runs just the case
//   named by its field, e.g. "ms_per_line_one_by_one", and prints the other
//   fields as null: handy under an instruction counter)
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM is set; settings,
// logs, certificates and the trusted-device file go to a temporary folder.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/settings/SoftwareUpdater.h"
#include "DidadivuApp/control/view/SidebarTabs.h"
#include "DidadivuApp/ui/MainWindow.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Settings::UnavailableSoftwareUpdater;
using DidadivuApp::View::SidebarTab;

namespace {

constexpr std::int64_t cap = 10000;

// Host lines of the kinds a busy log holds: short ones and long ones.
QString lineText(int i) {
    switch (i % 3) {
    case 0:
        return QStringLiteral(R"({"event":"didadivu_stats","fps":59.8,"videoBitrateBps":%1,"rttMs":3.2,)"
                              R"("lossPct":0,"inputLatencyAvgMs":12.4,"inputLatencyP95Ms":20.1,"inputLatencyCount":%2,)"
                              R"("hostCpuPercent":31.5,"hostMemMB":212.0,"quality":{"codec":"hevc","width":1920,)"
                              R"("height":1080,"fps":60,"bitrateBps":12000000}})")
            .arg(12000000 + i)
            .arg(i);
    case 1:
        return QStringLiteral(R"({"event":"didadivu_real_msquic_control_received","type":"pointerMove","seq":%1})")
            .arg(i);
    default: return QStringLiteral("Line %1").arg(i);
    }
}

// Appends `lines` lines in bursts of `burst` (as the host's output arrives in
// chunks), processing the pending events after each burst.
double appendLines(HostController& controller, int lines, int burst, int& counter) {
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < lines;) {
        for (int j = 0; j < burst && i < lines; ++j, ++i) controller.addLog(LogLevel::info, lineText(counter++));
        QCoreApplication::processEvents();
    }
    return static_cast<double>(total.nsecsElapsed()) / 1e6 / lines;
}

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    int lines = 1000;
    int burst = 20;
    const char* only = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
            lines = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--burst") == 0 && i + 1 < argc) {
            burst = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: AppLogBenchmark [--lines N] [--burst N] [--only CASE]\n");
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        qputenv(name, (folder.path() + QLatin1Char('/') + QString::fromLatin1(name)).toUtf8());
    }
    QApplication app(argc, argv);

    HostController::Options options;
    options.settingsFile = folder.filePath(QStringLiteral("Didadivu.conf"));
    options.logDirectory = folder.filePath(QStringLiteral("logs"));
    options.certificateDirectory = folder.filePath(QStringLiteral("certificates"));
    options.hostName = QStringLiteral("bench");
    HostController controller(options);
    controller.setMaxLogEntries(cap);
    int counter = 0;
    while (controller.logs().size() < cap) controller.addLog(LogLevel::info, lineText(counter++));

    UnavailableSoftwareUpdater updater;
    MainWindow window(controller, updater);
    window.resize(960, 640);
    window.show();

    const auto runs = [only](const char* name) { return !only || std::strcmp(only, name) == 0; };
    const auto figure = [](double ms) {
        char text[32] = "null";
        if (ms >= 0) std::snprintf(text, sizeof text, "%.4f", ms);
        return std::string(text);
    };
    double shown = -1;
    double shownOneByOne = -1;
    double hidden = -1;
    window.setSelectedTab(static_cast<int>(SidebarTab::logs));
    settle();
    if (runs("ms_per_line")) shown = appendLines(controller, lines, burst, counter);
    if (runs("ms_per_line_one_by_one")) shownOneByOne = appendLines(controller, lines, 1, counter);
    window.setSelectedTab(static_cast<int>(SidebarTab::overview));
    settle();
    if (runs("ms_per_line_logs_hidden")) hidden = appendLines(controller, lines, burst, counter);
    controller.flushLog();

    std::printf(
        "{\"benchmark\":\"app_log\",\"cap\":%lld,\"lines\":%d,\"burst\":%d,\"ms_per_line\":%s,"
        "\"ms_per_line_one_by_one\":%s,\"ms_per_line_logs_hidden\":%s}\n",
        static_cast<long long>(cap), lines, burst, figure(shown).c_str(), figure(shownOneByOne).c_str(),
        figure(hidden).c_str());
    return 0;
}
