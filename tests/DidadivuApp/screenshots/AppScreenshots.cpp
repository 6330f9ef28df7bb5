// Test tool: renders the desktop application's views into PNG files, for
// looking at the interface (scripts/screenshots runs it under a private X
// server in each language). The real controller runs the scripted fake host,
// whose transcript brings the app from idle to listening with a client and
// statistics, then to a pairing request; the stop after it leaves the
// last-session summary. The trusted devices are those of the
// trusted_devices.json the caller put in $XDG_DATA_HOME/Didadivu; the
// performance samples of the summary are added to the listening period's
// file in $XDG_STATE_HOME/Didadivu/performance.
//
//   DidadivuAppScreenshots --out DIR --lang en|ko --fake-host PATH --work DIR
//
// Writes <lang>-<view>.png files; exits 1 when a state is not reached.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"
#include "DidadivuApp/control/settings/InterfaceTranslator.h"
#include "DidadivuApp/control/settings/SoftwareUpdater.h"
#include "DidadivuApp/control/trust/TrustStore.h"
#include "DidadivuApp/control/view/SidebarTabs.h"
#include "DidadivuApp/ui/AppIcons.h"
#include "DidadivuApp/ui/AppShell.h"
#include "DidadivuApp/ui/ErrorAlert.h"
#include "DidadivuApp/ui/LogViews.h"
#include "DidadivuApp/ui/MainWindow.h"
#include "DidadivuApp/ui/MenuBarController.h"
#include "DidadivuApp/ui/OverviewStatistics.h"
#include "DidadivuApp/ui/OverviewTab.h"
#include "DidadivuApp/ui/PairingAlert.h"
#include "DidadivuApp/ui/SettingsSheet.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::HostPerformanceLogger;
using DidadivuApp::Diagnostics::HostPerformanceMetrics;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Settings::InterfaceTranslator;
using DidadivuApp::Settings::UnavailableSoftwareUpdater;
using DidadivuApp::View::SidebarTab;
using DidadivuApp::View::sidebarTabs;

namespace {

const char* const transcript =
    R"(out {"event":"didadivu_real_msquic_listener_started","listen_port":"8484","duration":"indefinite","fingerprint":"3A:7F:0C:91:5B:E2:44:D8:19:6A:C3:02:8E:F5:B7:60:2D:93:4C:A1:E8:57:0B:3F:C6:29:94:DA:71:08:BE:5E"}
out {"event":"didadivu_real_msquic_connection_accepted","listen_port":"8484","remote_address":"192.168.1.23:50512","device_name":"","tls_handshake":"complete"}
out {"event":"didadivu_video_config_changed","codec":"h264","width":1920,"height":1080,"fps":60,"bitrateBps":8000000}
out {"event":"didadivu_stats","fps":59.94,"videoBitrateBps":7950000,"audioBitrateBps":128000,"datagramsSent":48211,"datagramsOutstanding":3,"droppedFrames":2,"controlMessages":57,"inputLatencyAvgMs":12.34,"inputLatencyP95Ms":20.5,"inputLatencyCount":42,"rttMs":8.52,"lossPct":0.12,"jitterMs":3,"clientDroppedFrames":1,"clientDecodeMs":4,"clientRenderMs":2,"clientRenderedFps":59.5,"clientReceivedFps":59.8,"hostCpuPercent":23.5,"hostMemMB":180.25,"quality":{"codec":"h264","width":1920,"height":1080,"fps":60,"bitrateBps":8000000}}
waitstdin 3
out {"event":"didadivu_pairing_request","requestId":"5F2C8A10-7B3E-4D29-9C61-0A4B2E7D9F13","deviceName":"Mina's iPad <Pro>","fingerprint":"C4:1D:77:E0:3B:9A:52:F6:08:AE:61:2C:D3:95:4F:B8:70:1E:C9:36:8D:A2:5B:F0:47:E3:19:6C:0D:B4:82:57","fingerprintVerified":true,"remoteAddress":"192.168.1.42:51820"}
)";

// A second pairing request, from another connection, while the first one's
// alert is up.
const char* const followUpRequestLine =
    R"({"event":"didadivu_pairing_request","requestId":"9A41D3C2-0E6B-4F87-A2D5-7C18B9E04F66","deviceName":"Galaxy Tab S9","fingerprint":"7E:02:B9:4C:D1:68:3A:F5:90:2B:C7:1E:84:5D:A6:33:F0:19:6E:C2:58:AB:07:D4:3F:91:E6:2C:B8:75:0A:4D","fingerprintVerified":false,"remoteAddress":"192.168.1.77:49152"})";

// A statistics line as the log lists it with debug logging on.
const char* const statsLine =
    R"({"event":"didadivu_stats","fps":59.94,"videoBitrateBps":7950000,"rttMs":8.52,"lossPct":0.12})";

// Three minutes of samples (one every 5 seconds) appended to the listening
// period's performance file, which the controller reads back at the stop.
bool addPerformanceSamples() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(HostPerformanceLogger::defaultLogDirectory(), error)) {
        if (!HostPerformanceLogger::isSessionFileName(entry.path().filename().string())) {
            continue;
        }
        std::ofstream file(entry.path(), std::ios::binary | std::ios::app);
        const double start = static_cast<double>(QDateTime::currentSecsSinceEpoch());
        for (int i = 0; i < 36; ++i) {
            HostPerformanceMetrics sample;
            sample.timestamp = start + 5.0 * i;
            sample.elapsedSeconds = 5 * (i + 1);
            sample.cpuPercent = 18.0 + (i % 7) * 2.5;
            sample.memoryMB = 172.0 + i * 0.5;
            sample.fps = i % 12 == 7 ? 52.0 : 59.9;
            sample.bitrateMbps = 7.6 + (i % 4) * 0.15;
            sample.connectedClients = 1;
            sample.encodeLatencyMs = 4.2;
            sample.captureLatencyMs = 1.1;
            sample.droppedFrames = i / 5;
            file << HostPerformanceLogger::formatRow(sample);
        }
        return static_cast<bool>(file);
    }
    return false;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

class Writer {
public:
    Writer(QString folder, QString language) : folder_(std::move(folder)), language_(std::move(language)) {}

    bool save(const QString& view, const QImage& image) {
        const QString path = QDir(folder_).filePath(language_ + QLatin1Char('-') + view + QStringLiteral(".png"));
        if (image.isNull() || !image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ok_ = false;
            return false;
        }
        std::printf("%s\n", qPrintable(path));
        return true;
    }

    bool ok() const { return ok_; }

private:
    QString folder_;
    QString language_;
    bool ok_ = true;
};

const char* tabFileName(SidebarTab tab) {
    switch (tab) {
    case SidebarTab::overview: return "overview";
    case SidebarTab::connections: return "connections";
    case SidebarTab::trustedDevices: return "trusted-devices";
    case SidebarTab::logs: return "logs";
    case SidebarTab::settings: return "settings";
    }
    return "tab";
}

void grabTabs(MainWindow& window, Writer& writer, const QString& state) {
    for (const auto& info : sidebarTabs()) {
        window.setSelectedTab(static_cast<int>(info.tab));
        settle();
        writer.save(state + QLatin1Char('-') + QString::fromLatin1(tabFileName(info.tab)), window.grab().toImage());
    }
}

// The window with a dialog drawn over it where the window manager would put
// it (centred), since a grab of the window leaves its dialogs out.
QImage windowWithDialog(QWidget& window, QWidget& dialog) {
    QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage over = dialog.grab().toImage();
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 60));
    const QPoint at((image.width() - over.width()) / 2, (image.height() - over.height()) / 3);
    painter.setPen(QColor(0, 0, 0, 90));
    painter.drawRect(QRect(at, over.size()).adjusted(-1, -1, 0, 0));
    painter.drawImage(at, over);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Didadivu"));
    // The pictures show the version the app itself shows.
    QApplication::setApplicationVersion(QStringLiteral(DIDADIVU_APP_VERSION));
    QApplication::setWindowIcon(appIcon());

    QCommandLineParser parser;
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder of the PNG files."),
                                       QStringLiteral("dir"));
    const QCommandLineOption langOption(QStringLiteral("lang"), QStringLiteral("en or ko."), QStringLiteral("lang"),
                                        QStringLiteral("en"));
    const QCommandLineOption hostOption(QStringLiteral("fake-host"), QStringLiteral("The scripted fake host."),
                                        QStringLiteral("path"));
    const QCommandLineOption workOption(QStringLiteral("work"), QStringLiteral("Folder for settings and logs."),
                                        QStringLiteral("dir"));
    parser.addOptions({outOption, langOption, hostOption, workOption});
    parser.process(app);
    if (!parser.isSet(outOption) || !parser.isSet(hostOption) || !parser.isSet(workOption)) {
        std::fprintf(stderr, "usage: DidadivuAppScreenshots --out DIR --lang en|ko --fake-host PATH --work DIR\n");
        return 2;
    }
    const QString language = parser.value(langOption);
    const QDir work(parser.value(workOption));
    QDir().mkpath(parser.value(outOption));
    QDir().mkpath(work.path());

    InterfaceTranslator translator;
    translator.apply(language);

    const QString scriptPath = work.filePath(QStringLiteral("transcript.txt"));
    {
        QFile script(scriptPath);
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(scriptPath));
            return 1;
        }
        script.write(transcript);
    }
    qputenv("FAKE_HOST_SCRIPT", QFile::encodeName(scriptPath));

    HostController::Options options;
    options.version = QStringLiteral(DIDADIVU_APP_VERSION);
    options.hostExecutable = parser.value(hostOption);
    options.settingsFile = work.filePath(QStringLiteral("Didadivu.conf"));
    options.logDirectory = work.filePath(QStringLiteral("logs"));
    options.certificateDirectory = work.filePath(QStringLiteral("certificates"));
    HostController controller(options);
    if (!controller.trustStore() || controller.trustStore()->devices().isEmpty()) {
        std::fprintf(stderr, "no trusted devices were read from $XDG_DATA_HOME/Didadivu/trusted_devices.json\n");
        return 1;
    }
    UnavailableSoftwareUpdater updater;
    AppShell::Options shellOptions;
    shellOptions.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    shellOptions.quit = [] {};
    AppShell shell(controller, updater, shellOptions);
    shell.mainWindow().setSettingsSheetFactory(
        [&controller](QWidget* parent) -> QDialog* { return new SettingsSheet(&controller, parent); });
    shell.start();
    shell.showMainWindow();
    MainWindow& window = shell.mainWindow();
    window.resize(960, 640);
    settle();

    Writer writer(parser.value(outOption), language);
    int status = 0;

    grabTabs(window, writer, QStringLiteral("idle"));
    window.setSelectedTab(0);
    window.showSettings();
    settle();
    if (auto* sheet = window.findChild<SettingsSheet*>()) {
        writer.save(QStringLiteral("settings-sheet"), windowWithDialog(window, *sheet));
        sheet->close();
        settle();
    }

    controller.startListening();
    if (!waitFor([&] {
            return controller.isListening() && controller.currentConnectionActive() &&
                   controller.statistics().fps.value_or(0) > 0;
        })) {
        std::fprintf(stderr, "the listening state with a client was not reached\n");
        status = 1;
    }
    if (!addPerformanceSamples()) {
        std::fprintf(stderr, "the listening period's performance file was not found\n");
        status = 1;
    }
    // The levels this quiet run never writes, with texts the app writes for them.
    controller.addLog(LogLevel::debug, QString::fromLatin1(statsLine));
    controller.addLog(
        LogLevel::warning,
        QStringLiteral("Local physical input detected during remote session \u2014 disconnecting client"));
    controller.addLog(LogLevel::error, QStringLiteral("Virtual display creation failed: no free RandR output for a "
                                                      "virtual monitor (the X server has no spare CRTC)"));
    settle();
    grabTabs(window, writer, QStringLiteral("listening"));
    if (MenuBarController* tray = shell.menuBarController()) {
        writer.save(QStringLiteral("listening-tray-menu"), tray->menu()->grab().toImage());
    }

    // One more command line lets the transcript go on to the pairing request.
    controller.sendCLICommand(DidadivuDiagnostics::HostCommands::SetVerbose{false});
    if (!waitFor([&] { return controller.pendingPairingRequest().has_value(); })) {
        std::fprintf(stderr, "the pairing request was not reached\n");
        status = 1;
    }
    window.setSelectedTab(0);
    settle();
    // As the user acts on it: armed, after its first second on screen.
    if (!window.pairingAlert() || !waitFor([&] { return window.pairingAlert()->isArmed(); })) {
        std::fprintf(stderr, "the pairing alert did not arm\n");
        status = 1;
    } else {
        writer.save(QStringLiteral("pairing-alert"), windowWithDialog(window, *window.pairingAlert()));
    }
    // A different connection asks while it is up: a new alert that says so.
    const PairingAlert* first = window.pairingAlert();
    controller.parseCLILogLine(QString::fromLatin1(followUpRequestLine));
    if (!window.pairingAlert() || window.pairingAlert() == first ||
        !waitFor([&] { return window.pairingAlert()->isArmed(); })) {
        std::fprintf(stderr, "the follow-up pairing alert did not arm\n");
        status = 1;
    } else {
        writer.save(QStringLiteral("pairing-alert-follow-up"), windowWithDialog(window, *window.pairingAlert()));
    }

    // The error alert, with a message as a failed start check gives one.
    controller.cancelPendingPairingRequest();
    controller.setErrorMessage(QStringLiteral(
        "Input control unavailable. Didadivu needs an X display with the XTEST extension: check that the "
        "DISPLAY variable names your desktop, then click Start again."));
    settle();
    writer.save(QStringLiteral("error-alert"), windowWithDialog(window, *window.errorAlert()));
    controller.setErrorMessage(std::nullopt);

    // After the stop: the last-session summary, the whole log and a filtered one.
    bool stopped = false;
    controller.stopListening([&] { stopped = true; });
    if (!waitFor([&] { return stopped && controller.performanceSummary() != nullptr; })) {
        std::fprintf(stderr, "the stop with a last-session summary was not reached\n");
        status = 1;
    }
    window.setSelectedTab(static_cast<int>(SidebarTab::overview));
    settle();
    if (auto* overview = window.findChild<OverviewTab*>()) {
        overview->ensureWidgetVisible(overview->sessionSummaryCard(), 0, 16);
    }
    settle();
    writer.save(QStringLiteral("stopped-overview"), window.grab().toImage());
    window.setSelectedTab(static_cast<int>(SidebarTab::logs));
    settle();
    writer.save(QStringLiteral("stopped-logs"), window.grab().toImage());
    if (auto* logs = window.findChild<LogTab*>()) {
        logs->filterField()->setText(QStringLiteral("host"));
        settle();
        writer.save(QStringLiteral("stopped-logs-filtered"), window.grab().toImage());
        logs->filterField()->clear();
    }

    // The trusted devices in the smallest window, where the long name is tightest.
    window.setSelectedTab(static_cast<int>(SidebarTab::trustedDevices));
    const QSize size = window.size();
    window.resize(window.minimumSize());
    settle();
    writer.save(QStringLiteral("trusted-devices-narrow"), window.grab().toImage());
    window.resize(size);
    settle();

    // The trusted-devices tab once its last device is removed.
    const auto store = controller.trustStore();
    while (!store->devices().isEmpty()) {
        store->removeDevice(store->devices().first().fingerprint);
    }
    window.setSelectedTab(static_cast<int>(SidebarTab::trustedDevices));
    settle();
    writer.save(QStringLiteral("trusted-devices-empty"), window.grab().toImage());
    return writer.ok() ? status : 1;
}
