// scripts/screenshots renders every view in both languages under its own X
// server, and each file is a real picture. The pictures themselves are for
// people to look at; nothing here compares pixels.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include "DidadivuApp/control/trust/DeviceDisplayName.h"
#include "DidadivuApp/control/trust/TrustedDevicesFile.h"

namespace {

// Distinct colours of an image, counted up to `limit`.
int distinctColours(const QImage& image, int limit) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
            if (colours.size() >= limit) {
                return limit;
            }
        }
    }
    return static_cast<int>(colours.size());
}

}  // namespace

TEST(Screenshots, EveryViewInBothLanguagesIsARealPicture) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DIDADIVU_SCREENSHOTS_PROGRAM"), QStringLiteral(DIDADIVU_SCREENSHOTS_BINARY));
    environment.insert(QStringLiteral("DIDADIVU_FAKE_HOST"), QStringLiteral(DIDADIVU_FAKE_HOST_BINARY));
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), {QStringLiteral(DIDADIVU_SCREENSHOTS_SCRIPT), out.path()});
    ASSERT_TRUE(script.waitForStarted());
    ASSERT_TRUE(script.waitForFinished(240000)) << "scripts/screenshots did not finish";
    const QString output = QString::fromUtf8(script.readAll());
    ASSERT_EQ(script.exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(script.exitCode(), 0) << output.toStdString();

    QStringList views;
    for (const char* state : {"idle", "listening"}) {
        for (const char* tab : {"overview", "connections", "trusted-devices", "logs", "settings"}) {
            views << QStringLiteral("%1-%2").arg(QLatin1String(state), QLatin1String(tab));
        }
    }
    views << QStringLiteral("pairing-alert") << QStringLiteral("pairing-alert-follow-up")
          << QStringLiteral("settings-sheet") << QStringLiteral("error-alert") << QStringLiteral("stopped-overview")
          << QStringLiteral("stopped-logs") << QStringLiteral("stopped-logs-filtered")
          << QStringLiteral("trusted-devices-narrow") << QStringLiteral("trusted-devices-empty");
    for (const char* language : {"en", "ko"}) {
        for (const QString& view : views) {
            const QString path =
                QDir(out.path()).filePath(QLatin1String(language) + QLatin1Char('-') + view + QStringLiteral(".png"));
            QImage image(path);
            ASSERT_FALSE(image.isNull()) << path.toStdString() << "\n" << output.toStdString();
            EXPECT_GE(image.width(), 720) << path.toStdString();
            EXPECT_GE(image.height(), 480) << path.toStdString();
            // Text, icons and frames: far more than one flat colour.
            EXPECT_GE(distinctColours(image, 16), 16) << path.toStdString();
        }
    }
}

// The trusted devices the script puts in place are a file the app itself
// could have written: the same bytes once read and written again, and names
// as the app keeps them.
TEST(Screenshots, SeededTrustedDevicesAreInTheAppsOwnFileFormat) {
    const QString path = QFileInfo(QStringLiteral(DIDADIVU_SCREENSHOTS_SCRIPT)).absolutePath() +
                         QStringLiteral("/../tests/DidadivuApp/screenshots/trusted_devices.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray text = file.readAll();
    const auto seeded = DidadivuApp::Trust::TrustedDevicesFile::decode(text);
    EXPECT_EQ(seeded.encode(), text);
    bool blocked = false;
    bool unblocked = false;
    for (const auto& device : seeded.devices) {
        EXPECT_EQ(DidadivuApp::Trust::displaySafeDeviceName(device.name), device.name);
        blocked |= device.blocked;
        unblocked |= !device.blocked;
    }
    EXPECT_TRUE(blocked && unblocked);
}
