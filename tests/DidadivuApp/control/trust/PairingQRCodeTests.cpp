/*
 * Checks that a pairing payload becomes a QR image a real scanner can read, and that PairingQRCode
 * builds, publishes and clears it at the right moments. The rebuild tests replace the network
 * interfaces, the overlay tool, the computer name and the clock with values held by the test, so a
 * rule such as the 5 second wait is tried without waiting. A rebuild delivers its result through
 * the Qt event loop. A test therefore calls refresh or tick, runs the loop until the result
 * appears, and then reads the payload, the addresses, the log and the count of change signals.
 */
#include "DidadivuApp/control/trust/PairingQRCode.h"
#include "DidadivuApp/control/trust/QRCodeGenerator.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <future>

#include "DidadivuProtocol/ConnectionPayload.h"
#include "Platform/QRCodeMatrix.h"
#include "Platform/ToolRunner.h"

// GoogleTest looks this up through the argument's namespace, so it has to stand beside QString in
// the global namespace. Moved into the anonymous namespace below, it would not be found and
// failures would no longer show the text in quotes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using namespace std::chrono_literals;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Diagnostics::rawValue;
using DidadivuApp::Trust::PairingQRCode;
using DidadivuApp::Trust::QRCodeGenerator;
using DidadivuProtocol::ConnectionPayload;
using Platform::NetworkInterfaceAddress;

const QString fingerprint =
    QStringLiteral("BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");

// The last flag is false here; the "lo" row in the address cases builds its entry by hand because
// it needs that flag set.
NetworkInterfaceAddress up(std::string name, std::string address) {
    return {std::move(name), std::move(address), true, true, false};
}

// Runs the event loop until `done` or five seconds have passed.
template <typename Predicate>
bool spinUntil(Predicate done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition met by the very last pass still counts when
    // the time has run out. The predicate runs many times and must not change anything.
    return done();
}

TEST(QRCodeGenerator, ImageDecodesToThePayloadWithZbarimg) {
    const auto zbarimg = Platform::ToolRunner::locate("zbarimg", {"/usr/bin", "/bin"});
    // Without the scanner the whole test is skipped, including the checks of size and pixels that
    // do not need it.
    if (!zbarimg) GTEST_SKIP() << "zbarimg is not installed (package zbar-tools)";
    const QByteArray payload = QByteArray::fromStdString(
        ConnectionPayload{"Desk", "192.168.1.20", "100.64.0.1", "8484", fingerprint.toStdString()}.json());
    const QImage image = QRCodeGenerator().generate(payload);
    ASSERT_FALSE(image.isNull());
    // Encoded a second time just to learn the width in modules, which grows with the length of the
    // payload and so cannot be a fixed number here.
    const auto matrix = Platform::QRCodeMatrix::encode(payload.toStdString());
    ASSERT_TRUE(matrix);
    // Each module is 12 pixels wide and the quiet zone lies on both sides. A code of 21 modules
    // with 4 quiet modules on each side would give (21 + 8) * 12 = 348 pixels.
    const int side = (matrix->width + 2 * QRCodeGenerator::quietZone) * 12;
    EXPECT_EQ(image.size(), QSize(side, side));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(48, 48), qRgb(0, 0, 0)) << "the finder pattern's corner, after 4 white modules of 12 pixels";
    // Column 47 is the last one of the quiet zone, as 4 * 12 = 48 is the first dark column.
    // Together with the check above, this fixes the edge to the exact pixel.
    EXPECT_EQ(image.pixel(47, 48), qRgb(255, 255, 255));

    QTemporaryDir folder;
    const QString file = folder.filePath("pairing.png");
    ASSERT_TRUE(image.save(file, "PNG"));
    Platform::PosixToolRunner runner;
    // "--raw" leaves out the symbol type that zbarimg puts before the data and "-q" its summary,
    // so the output is the payload and one line break.
    const auto result = runner.run(*zbarimg, {"--raw", "-q", file.toStdString()}, 20s, true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->output, payload.toStdString() + "\n");

    // The largest QR code holds 4296 alphanumeric characters, so 8000 cannot fit. The failure is
    // reported as a null image.
    EXPECT_TRUE(QRCodeGenerator().generate(QByteArray(8000, 'A')).isNull()) << "too long for any code";
}

// A PairingQRCode over fake interfaces, tool, name and clock.
struct Harness {
    // The callbacks hold `this` and read the members at each call. A test can therefore change
    // interfaces, inputs or the time after construction, and the harness must stay where it was
    // built.
    Harness() {
        PairingQRCode::Sources sources;
        sources.interfaces = [this] { return interfaces; };
        sources.overlayToolOutput = [this]() -> std::optional<std::string> {
            ++toolRuns;
            return toolOutput;
        };
        sources.computerName = [] { return QStringLiteral("Desk"); };
        sources.now = [this] { return now; };
        code = std::make_unique<PairingQRCode>(
            [this] { return inputs; },
            [this](LogLevel level, const QString& m) { log.append(rawValue(level) + " " + m); }, sources);
        QObject::connect(code.get(), &PairingQRCode::changed, [this] { ++changes; });
    }
    // bridge0 is listed first so that choosing en0 cannot be a matter of taking the first entry.
    std::vector<NetworkInterfaceAddress> interfaces{up("bridge0", "10.0.0.1"), up("en0", "192.168.1.20")};
    std::optional<std::string> toolOutput;
    // Atomic because the tool may be run away from the main thread while a test reads the count.
    std::atomic<int> toolRuns{0};
    // Stands still unless a test moves it, so no rebuild falls due through real time passing.
    std::chrono::steady_clock::time_point now{};
    PairingQRCode::Inputs inputs{true, fingerprint, 8484};
    QStringList log;
    int changes = 0;
    // Declared last and so destroyed first, while the members its callbacks read still exist.
    std::unique_ptr<PairingQRCode> code;
};

TEST(PairingQRCode, AddressesInThePayload) {
    struct Case {
        const char* label;
        std::vector<NetworkInterfaceAddress> interfaces;
        std::optional<std::string> toolOutput;
        QString host;
        // Empty when no overlay address is expected; the address shown to the user is then the
        // plain host.
        std::optional<QString> tailscale;
    };
    const std::vector<Case> cases = {
        {"en0 after bridge0", {up("bridge0", "10.0.0.1"), up("en0", "192.168.1.20")}, std::nullopt, "192.168.1.20", {}},
        {"only bridge0", {up("bridge0", "10.0.0.1")}, std::nullopt, "10.0.0.1", {}},
        {"only utun3 and lo",
         {up("utun3", "10.8.0.2"), {"lo", "127.0.0.1", true, true, true}},
         std::nullopt,
         "127.0.0.1",
         {}},
        {"an overlay interface",
         {up("utun4", "100.101.102.103"), up("en0", "192.168.1.20")},
         std::nullopt,
         "192.168.1.20",
         "100.101.102.103"},
        {"the tool finds the overlay address",
         {up("enp3s0", "192.168.1.7")},
         "tailscale0: flags=4305<UP>\n\tinet 100.88.1.2  netmask 255.255.255.255\n",
         "192.168.1.7",
         "100.88.1.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Harness h;
        h.interfaces = c.interfaces;
        h.toolOutput = c.toolOutput;
        h.code->refresh(true);
        ASSERT_TRUE(spinUntil([&] { return !h.code->payload().isEmpty(); }));
        ConnectionPayload expected{"Desk", c.host.toStdString(), std::nullopt, "8484", fingerprint.toStdString()};
        if (c.tailscale) expected.tailscaleHost = c.tailscale->toStdString();
        // Compared as whole JSON text, so an extra key or another key order fails as well.
        EXPECT_EQ(h.code->payload(), QString::fromStdString(expected.json()));
        EXPECT_EQ(h.code->hostName(), "Desk");
        EXPECT_EQ(h.code->hostAddress(), c.tailscale.value_or(c.host));
        EXPECT_FALSE(h.code->image().isNull());
        EXPECT_EQ(h.log, QStringList{"INFO Pairing QR ready for " + c.tailscale.value_or(c.host) +
                                     ":8484 fallback=" + c.host});
    }
}

TEST(PairingQRCode, RefreshRules) {
    Harness h;
    h.code->refresh(true);
    ASSERT_TRUE(spinUntil([&] { return h.changes == 1; }));
    ASSERT_EQ(h.log.size(), 1);
    const QString first = h.code->payload();
    EXPECT_EQ(h.changes, 1);

    // A tick within 5 s of the rebuild does nothing, one after it with the
    // same payload publishes nothing and logs nothing.
    h.now += 4999ms;
    h.code->tick();
    // Exactly 5000 ms after the rebuild, so the limit itself already counts as due.
    h.now += 1ms;
    h.interfaces.push_back(up("en1", "192.168.9.9"));  // not chosen: en0 comes first
    h.code->tick();
    ASSERT_TRUE(spinUntil([&] { return h.toolRuns == 2; }));
    // The count rises when the tool starts, before its answer has been handled. These passes give
    // an unwanted publish the chance to show itself before the checks.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(h.log.size(), 1);
    EXPECT_EQ(h.changes, 1);
    EXPECT_EQ(h.toolRuns, 2) << "the fallback ran at the forced rebuild and at the late tick";

    // The address changes: the next due tick publishes and says "updated".
    h.interfaces = {up("en0", "192.168.1.30")};
    h.now += 5s;
    h.code->tick();
    ASSERT_TRUE(spinUntil([&] { return h.code->payload() != first; }));
    EXPECT_EQ(h.log.last(), "INFO Pairing QR updated for 192.168.1.30:8484 fallback=192.168.1.30");

    // A forced rebuild with the same payload republishes and logs again.
    const int changes = h.changes;
    h.code->refresh(true);
    ASSERT_TRUE(spinUntil([&] { return h.changes > changes; }));
    EXPECT_EQ(h.log.last(), "INFO Pairing QR ready for 192.168.1.30:8484 fallback=192.168.1.30");

    // No fingerprint while listening: cleared, nothing logged; the name stays.
    const auto logged = h.log.size();
    h.inputs.fingerprint.clear();
    h.code->refresh(true);
    // Read without running the event loop: clearing takes effect inside refresh, unlike a rebuild.
    EXPECT_TRUE(h.code->payload().isEmpty());
    EXPECT_TRUE(h.code->hostAddress().isEmpty());
    EXPECT_TRUE(h.code->image().isNull());
    EXPECT_EQ(h.code->hostName(), "Desk");
    EXPECT_EQ(h.log.size(), logged);
    // Cleared means due at once.
    h.inputs.fingerprint = fingerprint;
    // The clock has not moved since the forced refresh, so the 5 second rule alone would have held
    // this tick back.
    h.code->tick();
    EXPECT_TRUE(spinUntil([&] { return !h.code->payload().isEmpty(); }));
    // The word depends on the call and not on what was there before: a tick says "updated" even
    // after a clear, a forced refresh says "ready".
    EXPECT_EQ(h.log.last(), "INFO Pairing QR updated for 192.168.1.30:8484 fallback=192.168.1.30");
}

TEST(PairingQRCode, ALateFallbackAnswerNeverPublishesAfterAClear) {
    Harness h;
    std::promise<void> release;
    // Shared because the callback that holds it gets copied, and a plain future cannot be.
    std::shared_future<void> released = release.get_future().share();
    PairingQRCode::Sources sources;
    sources.interfaces = [] { return std::vector<NetworkInterfaceAddress>{up("en0", "192.168.1.20")}; };
    sources.overlayToolOutput = [released]() -> std::optional<std::string> {
        released.wait();
        return std::string("inet 100.64.0.9");
    };
    sources.computerName = [] { return QStringLiteral("Desk"); };
    PairingQRCode::Inputs inputs{true, fingerprint, 8484};
    QStringList log;
    PairingQRCode code([&] { return inputs; }, [&](LogLevel, const QString& m) { log.append(m); }, sources);
    code.refresh(true);
    // EXPECT and not ASSERT, so that the test goes on to set_value and the waiting tool can
    // return.
    EXPECT_TRUE(code.payload().isEmpty()) << "the main thread does not wait for the tool";
    inputs.isListening = false;
    code.refresh(true);  // the host stopped
    // Let go only after the clear, so the tool's answer belongs to a rebuild that no longer
    // counts.
    release.set_value();
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(code.payload().isEmpty());
    EXPECT_TRUE(log.isEmpty());
}

}  // namespace
