// The controller's stored settings, certificate, language and value types.
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include "ControllerFixture.h"
#include "DidadivuApp/control/diagnostics/InputLatencyStats.h"
#include "DidadivuApp/control/settings/AppLanguage.h"
#include "DidadivuApp/control/settings/AppSettings.h"
#include "DidadivuSecurity/CertificateLocation.h"
#include "DidadivuSecurity/FileCertificateStore.h"

using namespace DidadivuApp;
namespace AppLanguageStore = DidadivuApp::Settings::AppLanguageStore;
namespace AppSettings = DidadivuApp::Settings::AppSettings;
using DidadivuApp::Diagnostics::InputLatencyStats;
using DidadivuApp::Diagnostics::LiveVideoQuality;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Settings::AppLanguage;
using namespace DidadivuAppTest;
using DidadivuMedia::VideoCodec;
using DidadivuMedia::VideoQualityMode;

namespace {

// Adds two ways to change the settings file behind the controller's back: store() for well-formed
// values, writeRawSettings() for text that setValue() would not produce.
class HostControllerCore : public ControllerTest {
protected:
    void store(const char* key, const QVariant& value) {
        // A separate QSettings on the same file. Its destructor writes pending changes, so the
        // value is on disk when store() returns.
        QSettings settings(AppSettings::filePath(), QSettings::IniFormat);
        settings.setValue(key, value);
    }
    // Replaces the whole file with the given bytes, so the text must bring its own [General]
    // header. The path is spelled out here and has to equal AppSettings::filePath(), which the
    // first test below checks.
    void writeRawSettings(const QByteArray& ini) {
        // QFile does not create missing folders, so the open would fail on a fresh test directory.
        QDir().mkpath(path("config/Didadivu"));
        QFile file(path("config/Didadivu/Didadivu.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
};

TEST_F(HostControllerCore, FirstLaunchHasTheDefaultsAndLogsCertificateThenLaunch) {
    auto c = makeController();
    EXPECT_EQ(AppSettings::filePath(), path("config/Didadivu/Didadivu.conf"));
    EXPECT_EQ(c->port(), 8484);
    EXPECT_EQ(c->defaultPort(), 8484);
    EXPECT_EQ(c->settings().videoMode(), VideoQualityMode::p720p30);
    EXPECT_EQ(c->settings().preferredCodec(), VideoCodec::hevc);
    EXPECT_FALSE(c->settings().enableDebugLogging());
    EXPECT_EQ(c->settings().maxLogEntries(), 1000);
    EXPECT_FALSE(c->settings().autostart());
    EXPECT_TRUE(c->settings().moveWindowsToVirtualDisplay());
    EXPECT_EQ(c->appLanguage(), AppLanguage::system);
    EXPECT_FALSE(c->isListening());
    ASSERT_TRUE(c->certificate().has_value());
    // A SHA-256 digest has 32 bytes: 64 hex digits plus 31 separators make 95 characters.
    EXPECT_EQ(c->fingerprint().size(), 95);
    const QStringList lines = messages(*c);
    // The size is asserted first because the lines are indexed below; the exact count also shows
    // that a launch logs nothing else.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Certificate loaded: " + c->fingerprint().left(16) + "...");
    EXPECT_EQ(lines[1], "Didadivu app launched (vdev)");
    // Defaults are not written; the language choice is.
    QSettings settings(AppSettings::filePath(), QSettings::IniFormat);
    EXPECT_FALSE(settings.contains(AppSettings::defaultPortKey));
    EXPECT_EQ(settings.value(AppSettings::appLanguageKey).toString(), "system");
}

TEST_F(HostControllerCore, StoredGarbageFallsBack) {
    // One bad value per key: a word for a number, a phrase for a boolean, a negative count, an
    // unknown mode, a codec in the wrong case and an empty value. An unquoted comma makes
    // QSettings read "1, 2" as a list instead of one value.
    writeRawSettings(
        "[General]\n"
        "didadivu.defaultPort=eighty\n"
        "didadivu.enableDebugLogging=yes please\n"
        "didadivu.maxLogEntries=-5\n"
        "didadivu.videoMode=4k\n"
        "didadivu.preferredCodec=HEVC\n"
        "didadivu.autostart=1, 2\n"
        "didadivu.moveWindowsToVirtualDisplay=\n");
    auto c = makeController();
    EXPECT_EQ(c->defaultPort(), 8484);
    EXPECT_FALSE(c->settings().enableDebugLogging());
    EXPECT_EQ(c->settings().maxLogEntries(), 1000);
    EXPECT_EQ(c->settings().videoMode(), VideoQualityMode::p720p30);
    // An unrecognised codec gives h264, while a missing one gives hevc, as the first-launch test
    // shows. The two fallbacks differ and must not be merged.
    EXPECT_EQ(c->settings().preferredCodec(), VideoCodec::h264);
    EXPECT_FALSE(c->settings().autostart());
    EXPECT_TRUE(c->settings().moveWindowsToVirtualDisplay());
    EXPECT_EQ(c->videoConfigSummary(), "Video config 720p30 1280x720@30 4Mbps codec=h264");
}

// The values are written after the controller exists and still show up, so the getters must read
// the store when asked and not keep a copy from construction.
TEST_F(HostControllerCore, ReadsSeeValuesWrittenElsewhere) {
    auto c = makeController();
    store(AppSettings::videoModeKey, "1080p60");
    store(AppSettings::preferredCodecKey, "hevc");
    store(AppSettings::maxLogEntriesKey, 250);
    EXPECT_EQ(c->settings().videoMode(), VideoQualityMode::p1080p60);
    EXPECT_EQ(c->settings().maxLogEntries(), 250);
    // The codec and mode in the summary come from the same fresh reads: 1080p60 brings its own
    // size, frame rate and 12 Mbps.
    EXPECT_EQ(c->videoConfigSummary(), "Video config 1080p60 1920x1080@60 12Mbps codec=hevc");
}

// Each setter's side effect, not listening and listening.
TEST_F(HostControllerCore, SetterSideEffects) {
    // One row per setter: what to call, whether the host is listening, and the exact commands and
    // log line that may result.
    struct Case {
        const char* name;
        std::function<void(HostController&)> write;
        bool listening;
        QStringList expectedCommands;
        QString expectedLog;  // empty: no new log line
    };
    // Rows start from the defaults, so a setter that changes one value still sends a complete
    // configuration: the codec row carries 1280x720 at 30 and 4000000 from the default 720p30.
    // Commands are compared as text, so the alphabetical key order is part of the expectation. The
    // last three rows listen and still expect no command.
    const QList<Case> cases{
        {"debug on, idle", [](HostController& c) { c.setEnableDebugLogging(true); }, false, {}, {}},
        {"debug on, listening",
         [](HostController& c) { c.setEnableDebugLogging(true); },
         true,
         {R"({"command":"setVerbose","enabled":true})"},
         {}},
        {"mode, idle",
         [](HostController& c) { c.setVideoMode(VideoQualityMode::p1080p30); },
         false,
         {},
         "Video settings updated: Video config 1080p30 1920x1080@30 8Mbps codec=hevc"},
        {"mode, listening",
         [](HostController& c) { c.setVideoMode(VideoQualityMode::p1080p60); },
         true,
         {R"({"bitrateBps":12000000,"codec":"hevc","command":"setVideoConfig","fps":60,"height":1080,"width":1920})"},
         "Video settings updated: Video config 1080p60 1920x1080@60 12Mbps codec=hevc"},
        {"codec, listening",
         [](HostController& c) { c.setPreferredCodec(VideoCodec::h264); },
         true,
         {R"({"bitrateBps":4000000,"codec":"h264","command":"setVideoConfig","fps":30,"height":720,"width":1280})"},
         "Video settings updated: Video config 720p30 1280x720@30 4Mbps codec=h264"},
        {"autostart", [](HostController& c) { c.setAutostart(true); }, true, {}, {}},
        {"move windows", [](HostController& c) { c.setMoveWindowsToVirtualDisplay(false); }, true, {}, {}},
        {"log cap", [](HostController& c) { c.setMaxLogEntries(100); }, true, {}, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Removes what the previous row stored. It has to happen before the controller is built,
        // or one row's codec or mode would leak into the next row's expected text.
        QFile::remove(AppSettings::filePath());
        auto c = makeController();
        if (testCase.listening) listen(*c);
        // The sink belongs to the fixture and outlives each row's controller. Clearing it, and
        // counting the log, after listen() leaves only the setter's own effects to compare.
        sink_->lines.clear();
        const auto before = c->logs().size();
        testCase.write(*c);
        QStringList commands;
        for (const auto& line : sink_->lines) {
            // Commands travel one per line, so the newline is checked as part of the protocol and
            // then cut off for the comparison.
            EXPECT_TRUE(line.endsWith('\n'));
            commands.append(QString::fromUtf8(line.chopped(1)));
        }
        EXPECT_EQ(commands, testCase.expectedCommands);
        if (testCase.expectedLog.isEmpty()) {
            EXPECT_EQ(c->logs().size(), before);
        } else {
            // Asserted because the next line reads back(): with one new entry, that entry is the
            // setter's.
            ASSERT_EQ(c->logs().size(), before + 1);
            EXPECT_EQ(c->logs().back().message, testCase.expectedLog);
        }
    }
}

TEST_F(HostControllerCore, DefaultPortMovesThePortOnlyWhileIdle) {
    auto c = makeController();
    // A reference to the fake's list, not a copy, so the later size checks see refreshes added
    // after this point.
    const auto& qrRefreshes = fakes_.pairingQRCode->refreshes;
    const auto refreshesBefore = qrRefreshes.size();
    const auto refreshes = [&] { return qrRefreshes.size() - refreshesBefore; };
    QSignalSpy portSpy(c.get(), &HostController::portChanged);
    c->setDefaultPort(9000);
    EXPECT_EQ(c->port(), 9000);
    // Exactly one refresh, since the QR code has to carry the new port.
    EXPECT_EQ(refreshes(), 1);
    EXPECT_TRUE(qrRefreshes.back());  // forced
    EXPECT_EQ(portSpy.count(), 1);

    listen(*c);
    // A new baseline, because starting to listen may refresh the code by itself.
    const auto refreshesWhileListening = qrRefreshes.size();
    c->setDefaultPort(9100);
    EXPECT_EQ(c->defaultPort(), 9100);
    // The stored default moves to 9100 while port() stays at 9000, the port the running listener
    // was started on.
    EXPECT_EQ(c->port(), 9000);
    EXPECT_EQ(qrRefreshes.size(), refreshesWhileListening);
    c->stopListening();
    EXPECT_EQ(c->port(), 9000);  // not re-read when listening ends
    // The port is no host command: neither the two changes nor starting and stopping wrote
    // anything to the host.
    EXPECT_TRUE(sink_->lines.isEmpty());
}

TEST_F(HostControllerCore, StoredPortIsTheStartingPort) {
    store(AppSettings::defaultPortKey, 9443);
    auto c = makeController();
    EXPECT_EQ(c->port(), 9443);
}

TEST_F(HostControllerCore, CertificateFolderIsTheHostsAndSurvivesRestarts) {
    // Same rule as the host: the data folder, or DIDADIVU_CERT_DIR.
    const QString expected = path("data/Didadivu");
    // Declared outside the block so that the fingerprint survives the first controller.
    QString first;
    {
        // The block destroys this controller before the next one starts, so the next can find the
        // same fingerprint only through the folder.
        auto c = makeController();
        EXPECT_EQ(c->identity().folder(), expected);
        // Compared with the security library's own function as well as the literal path, so the
        // application and the host cannot drift to different folders unnoticed.
        EXPECT_EQ(c->identity().folder().toStdString(),
                  DidadivuSecurity::CertificateLocation::persistentCertificateDirectory().string());
        EXPECT_TRUE(QFile::exists(expected + "/host_cert.der"));
        EXPECT_FALSE(c->identity().inMemory());
        first = c->fingerprint();
    }
    auto again = makeController();
    EXPECT_EQ(again->fingerprint(), first);

    // Set before the controller is built, which resolves its folder from the environment.
    qputenv("DIDADIVU_CERT_DIR", path("elsewhere").toUtf8());
    auto redirected = makeController();
    EXPECT_EQ(redirected->identity().folder(), path("elsewhere"));
    EXPECT_EQ(redirected->identity().folder().toStdString(),
              DidadivuSecurity::CertificateLocation::persistentCertificateDirectory().string());
    EXPECT_TRUE(QFile::exists(path("elsewhere/host_cert.der")));
    // The new folder starts without a certificate, so another one is created there and its
    // fingerprint differs.
    EXPECT_NE(redirected->fingerprint(), first);
    // The variable is process-wide; left in place it would redirect the certificate folder of
    // later tests.
    qunsetenv("DIDADIVU_CERT_DIR");
}

TEST_F(HostControllerCore, UnreadableCertificateFallsBackToMemory) {
    QDir().mkpath(path("data/Didadivu"));
    QFile broken(path("data/Didadivu/host_cert.der"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a certificate");
    // Closing flushes the bytes, so the controller finds the broken file and not an empty one.
    broken.close();
    auto c = makeController();
    EXPECT_TRUE(c->identity().inMemory());
    // The controller still has a usable certificate, only one that is not backed by the folder.
    ASSERT_TRUE(c->certificate().has_value());
    const QStringList lines = messages(*c);
    // One line more than a normal launch: the failure, the fallback warning, then the launch line.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("Failed to load certificate: ")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "Using in-memory certificate");
    EXPECT_EQ(c->logs()[1].level, LogLevel::warning);
    EXPECT_EQ(lines[2], "Didadivu app launched (vdev)");
}

TEST_F(HostControllerCore, RotationWhileIdleShowsTheNewFingerprint) {
    auto c = makeController();
    const QString old = c->fingerprint();
    const auto refreshesBefore = fakes_.pairingQRCode->refreshes.size();
    c->rotateCertificate();
    EXPECT_NE(c->fingerprint(), old);
    // While idle, the shown fingerprint follows the certificate in hand. The listening case below
    // is where the two part.
    EXPECT_EQ(c->fingerprint().toStdString(), c->certificate()->sha256Fingerprint());
    // A lower bound: the test requires that the QR code is refreshed and leaves open how often.
    EXPECT_GE(fakes_.pairingQRCode->refreshes.size() - refreshesBefore, 1);
    EXPECT_EQ(c->logs().back().message, "Certificate rotated: " + c->fingerprint().left(16) + "...");
    EXPECT_EQ(c->logs().back().level, LogLevel::success);
    // With no host listening there is nobody to tell, so no reload command is written.
    EXPECT_TRUE(sink_->lines.isEmpty());
    // Stored: the next start of the host (or the app) reads the new one.
    auto again = makeController();
    EXPECT_EQ(again->fingerprint(), c->fingerprint());
}

TEST_F(HostControllerCore, RotationWhileListeningKeepsTheListenersFingerprint) {
    auto c = makeController();
    listen(*c);
    // The fingerprint of the certificate the running listener presents. It is kept because
    // certificate() moves on at the rotation while fingerprint() must not.
    const QString served = c->fingerprint();
    c->rotateCertificate();
    EXPECT_EQ(c->fingerprint(), served);
    // Exactly one line in total, which also shows that listen() left the sink empty.
    ASSERT_EQ(sink_->lines.size(), 1);
    EXPECT_EQ(sink_->lines[0], QByteArray(R"({"command":"reloadCertificate"})"
                                          "\n"));
    const QStringList lines = messages(*c);
    // Taken from certificate(), since fingerprint() still gives the old value. The log names the
    // new one, so both are needed to tell them apart.
    const QString rotated = QString::fromStdString(c->certificate()->sha256Fingerprint());
    EXPECT_NE(rotated, served);
    EXPECT_TRUE(lines.contains("Certificate rotated: " + rotated.left(16) + "..."));
    EXPECT_TRUE(lines.contains("The new certificate takes effect at the next start of the host"));
    EXPECT_EQ(lines.back(), "Requested CLI certificate reload");
    // The host's answer does not change what is shown either.
    c->parseCLILogLine(R"({"event":"didadivu_certificate_reloaded","fingerprint":")" + rotated + "\"}");
    // Even a reload event that carries the new fingerprint leaves the shown one alone. A client
    // comparing it with the running listener would otherwise see a mismatch.
    EXPECT_EQ(c->fingerprint(), served);
    EXPECT_EQ(messages(*c).back(), "CLI certificate reloaded");
}

TEST_F(HostControllerCore, LanguageReadsSystemForAnythingButAKnownChoice) {
    // Matching is exact: a different case, an unknown language or a list reads as system.
    // @Variant(...) is the form QSettings uses for values without a plain text form, which covers
    // a stored value that is not a string.
    const QList<QPair<QByteArray, AppLanguage>> stored{
        {"", AppLanguage::system},
        {"didadivu.appLanguage=korean\n", AppLanguage::korean},
        {"didadivu.appLanguage=english\n", AppLanguage::english},
        {"didadivu.appLanguage=Korean\n", AppLanguage::system},
        {"didadivu.appLanguage=french\n", AppLanguage::system},
        {"didadivu.appLanguage=korean, english\n", AppLanguage::system},
        {"didadivu.appLanguage=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n", AppLanguage::system},
    };
    for (const auto& [ini, expected] : stored) {
        SCOPED_TRACE(ini.toStdString());
        writeRawSettings("[General]\n" + ini);
        // Read straight from the store without a controller, because a launch would write the
        // choice back and change the file under test.
        EXPECT_EQ(AppLanguageStore::current(), expected);
    }
}

TEST_F(HostControllerCore, LanguageChoiceRoundTripsAndIsPersistedAtLaunch) {
    writeRawSettings("[General]\ndidadivu.appLanguage=korean\n");
    auto c = makeController();
    EXPECT_EQ(c->appLanguage(), AppLanguage::korean);
    QSignalSpy spy(c.get(), &HostController::appLanguageChanged);
    c->setAppLanguage(AppLanguage::english);
    EXPECT_EQ(spy.count(), 1);
    // Checked through the store and not the controller, which proves that the setter reached the
    // disk.
    EXPECT_EQ(AppLanguageStore::current(), AppLanguage::english);
    EXPECT_EQ(AppLanguageStore::translationLocaleName(AppLanguage::english), "en");
    EXPECT_EQ(AppLanguageStore::translationLocaleName(AppLanguage::korean), "ko");
    // An empty locale name stands for no fixed language; the other two choices name theirs.
    EXPECT_TRUE(AppLanguageStore::translationLocaleName(AppLanguage::system).isEmpty());
    c->setAppLanguage(AppLanguage::system);
    // Going back to system must replace the stored english, not merely change the running
    // controller.
    EXPECT_EQ(AppLanguageStore::current(), AppLanguage::system);
}

// The summary is empty as soon as width or height is 0, whatever the other fields hold. Frame rate
// and megabits are cut, not rounded: 59.94 gives 59 and 12500000 gives 12. A frame rate that is
// not a number prints as 0, which has to be handled before any conversion to an integer.
TEST(LiveVideoQuality, Summary) {
    EXPECT_EQ((LiveVideoQuality{"h264", 0, 720, 30, 4000000}).summary(), "");
    EXPECT_EQ((LiveVideoQuality{"h264", 1280, 0, 30, 4000000}).summary(), "");
    EXPECT_EQ((LiveVideoQuality{"h264", 1280, 720, 30, 4000000}).summary(), "1280x720@30 4Mbps codec=h264");
    EXPECT_EQ((LiveVideoQuality{"hevc", 1920, 1080, 59.94, 12500000}).summary(), "1920x1080@59 12Mbps codec=hevc");
    EXPECT_EQ((LiveVideoQuality{"hevc", 2, 2, std::nan(""), 0}).summary(), "2x2@0 0Mbps codec=hevc");
}

// The fields are count, average and 95th percentile. A count of 0 decides alone, so the 5 and 9 in
// the first row are ignored.
TEST(InputLatencyStats, FormattedSummary) {
    EXPECT_EQ((InputLatencyStats{0, 5, 9}).formattedSummary(), "No input latency samples");
    EXPECT_EQ((InputLatencyStats{3, 12.34, 20}).formattedSummary(),
              QString::fromUtf8("avg 12.3 ms \u00B7 p95 20.0 ms \u00B7 n=3"));
    // 0.25 is exact in binary and lies halfway between 0.2 and 0.3. The expected 0.2 shows that
    // the tie goes to the even digit; rounding halves up would print 0.3.
    EXPECT_EQ((InputLatencyStats{1, 0.25, 0.25}).formattedSummary(),
              QString::fromUtf8("avg 0.2 ms \u00B7 p95 0.2 ms \u00B7 n=1"));
}

}  // namespace
