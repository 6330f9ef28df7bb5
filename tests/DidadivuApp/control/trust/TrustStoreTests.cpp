/*
 * Pins down how the list of trusted devices is read from its JSON file, merged by fingerprint,
 * kept with the latest connection on top and written back. The fixture opens a TrustStore on a
 * path in a temporary folder, with the clock in now_ and the store's messages gathered in lines_.
 * The store loads while it is constructed, so a test must write its input file before it calls
 * open(). Changes are checked in memory, in the file's bytes and through the host's own reader,
 * TrustedDeviceStore, which has to come to the same answer from the same file.
 */
#include "DidadivuApp/control/trust/TrustStore.h"
#include "DidadivuApp/control/trust/TrustedDevicesFile.h"
#include "DidadivuSecurity/TrustedDeviceStore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <filesystem>

namespace {

using DidadivuApp::Trust::TrustedDevice;
using DidadivuApp::Trust::TrustedDevicesFile;
using DidadivuApp::Trust::TrustStore;
namespace fs = std::filesystem;

// Both fingerprints are 32 upper-case hex pairs joined by colons. The tests derive the lower-case
// and colon-free forms from them, which must all stand for the same device.
const QString fingerprintA =
    QStringLiteral("BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
const QString fingerprintB =
    QStringLiteral("24:8D:6A:61:D2:06:38:B8:E5:C0:26:93:0C:3E:60:39:A3:3C:E4:59:64:FF:21:67:F6:EC:ED:D4:19:DB:06:C1");

// Takes the parsed value without a check, so the text must be one that parseDate accepts.
QDateTime utc(const char* text) { return *TrustedDevicesFile::parseDate(QString::fromLatin1(text)); }

// The file form of a list: dates in whole seconds.
QByteArray fileForm(const QList<TrustedDevice>& devices) { return TrustedDevicesFile{devices}.encode(); }

// A missing file and an empty one both give empty bytes. Tests that care about the difference ask
// fs::exists.
QByteArray readFile(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT needs a function that returns void, and a failure leaves this helper but not the test
// that called it.
void writeFile(const fs::path& path, const QByteArray& bytes) {
    fs::create_directories(path.parent_path());
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes reach the disk at the latest when `file` is closed at the end of the function, so
    // a store opened afterwards reads all of them.
    file.write(bytes);
}

class TrustStoreTest : public ::testing::Test {
protected:
    // The "Didadivu" folder does not exist at first; unless writeFile makes it, the store has to.
    fs::path file() const { return fs::path(folder_.path().toStdString()) / "Didadivu" / "trusted_devices.json"; }

    // The store reads now_ and appends to lines_ through the fixture, so a test can move the time
    // while the store is open. `defaults` is null except where an older list is taken over.
    std::unique_ptr<TrustStore> open(QSettings* defaults = nullptr) {
        TrustStore::Environment environment;
        environment.now = [this] { return now_; };
        environment.output = [this](const QString& line) { lines_.append(line); };
        return std::make_unique<TrustStore>(file(), defaults, environment);
    }

    QTemporaryDir folder_;
    // The quarter second is there on purpose: in memory it is kept, in the file it is dropped, and
    // a test that compares the two must go through the file form.
    QDateTime now_ = utc("2026-12-17T10:00:00.250Z");
    QStringList lines_;
};

TEST(TrustedDevicesFile, DatesParseWithAndWithoutFractionAndAreWrittenInWholeSeconds) {
    struct Case {
        const char* text;
        const char* expected;  // written form, or null when refused
    };
    // Fractions are cut and not rounded, so 05.999 stays 05. An offset is turned into UTC:
    // 12:04:05 at +09:00 is 03:04:05Z. Refused are a date without a zone, a space in place of the
    // T, a day that does not exist, a trailing line break and a bare number.
    const Case cases[] = {
        {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"},
        {"2026-01-02T03:04:05.999Z", "2026-01-02T03:04:05Z"},
        {"2026-01-02T03:04:05.123456789Z", "2026-01-02T03:04:05Z"},
        {"2026-01-02T12:04:05+09:00", "2026-01-02T03:04:05Z"},
        {"2026-01-02T03:04:05", nullptr},
        {"2026-01-02 03:04:05Z", nullptr},
        {"2026-02-30T03:04:05Z", nullptr},
        {"2026-01-02T03:04:05Z\n", nullptr},
        {"1767323045", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto date = TrustedDevicesFile::parseDate(QString::fromLatin1(c.text));
        if (c.expected == nullptr) {
            EXPECT_FALSE(date) << c.text;
        } else {
            ASSERT_TRUE(date) << c.text;
            EXPECT_EQ(TrustedDevicesFile::formatDate(*date), QString::fromLatin1(c.expected)) << c.text;
        }
    }
}

TEST(TrustedDevicesFile, WritesEveryKeySortedWithNullForNoConnection) {
    TrustedDevicesFile contents;
    // The values are given in another order than the file's keys, and the .900 must vanish without
    // raising the second to 01.
    contents.devices.append(TrustedDevice{QStringLiteral("6F0D2B8E-1C59-4F0B-9A39-1A5D3C2B7E10"),
                                          QStringLiteral("Pixel"), QStringLiteral("AB:CD"), true,
                                          utc("2026-12-17T10:00:00.900Z"), std::nullopt});
    // The exact bytes are fixed: keys in alphabetical order, four spaces for each level, null
    // written out rather than left out, and one line break at the end.
    EXPECT_EQ(contents.encode(), QByteArray(R"({
    "devices": [
        {
            "addedAt": "2026-12-17T10:00:00Z",
            "blocked": true,
            "fingerprint": "AB:CD",
            "id": "6F0D2B8E-1C59-4F0B-9A39-1A5D3C2B7E10",
            "lastConnectedAt": null,
            "name": "Pixel"
        }
    ]
}
)"));
}

TEST_F(TrustStoreTest, LoadsFilesAndSetsUnreadableOnesAside) {
    // New is last here but comes first once loaded, as it alone has a connection. Old stays ahead
    // of Tab although Tab was added half a second later, so addedAt does not decide the order. Tab
    // has no "lastConnectedAt" key, which reads like null, and the unknown key "other" is ignored.
    const QByteArray good = R"({"devices":[
        {"id":"1","name":"Old","fingerprint":"AA","blocked":false,"addedAt":"2026-01-01T00:00:00Z","lastConnectedAt":null},
        {"id":"2","name":"Tab","fingerprint":"BB","blocked":true,"addedAt":"2026-01-01T00:00:00.5Z"},
        {"id":"3","name":"New","fingerprint":"CC","blocked":false,"addedAt":"2026-01-01T00:00:00Z","lastConnectedAt":"2026-03-01T08:00:00.123Z"}],
        "other":1})";
    struct Case {
        const char* label;
        QByteArray text;
        QStringList names;    // in order; empty when unreadable
        const char* failure;  // the load line's error text, or null
    };
    // One bad entry makes the whole file unreadable; no device is dropped on its own. Types are
    // strict, so 1 does not pass for true. Where `failure` is null, just the fixed beginning of
    // the message is checked.
    const Case cases[] = {
        {"fractions and no connection", good, {"New", "Old", "Tab"}, nullptr},
        {"a date in another form",
         R"({"devices":[{"id":"1","name":"A","fingerprint":"AA","blocked":false,"addedAt":"01/02/2026"}]})",
         {},
         "Invalid ISO8601 date: 01/02/2026"},
        {"no name",
         R"({"devices":[{"id":"1","fingerprint":"AA","blocked":false,"addedAt":"2026-01-01T00:00:00Z"}]})",
         {},
         nullptr},
        {"blocked as a number",
         R"({"devices":[{"id":"1","name":"A","fingerprint":"AA","blocked":1,"addedAt":"2026-01-01T00:00:00Z"}]})",
         {},
         nullptr},
        {"not JSON", "{\"devices\":[", {}, nullptr},
        {"an array", "[]", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(file().parent_path());
        // Removed by its own path, so a round starts clean wherever the store puts the file it
        // sets aside.
        fs::remove(TrustStore::corruptFileURL(file()));
        lines_.clear();
        writeFile(file(), c.text);
        auto store = open();
        QStringList names;
        for (const auto& device : store->devices()) names.append(device.name);
        EXPECT_EQ(names, c.names);
        if (!c.names.isEmpty()) {
            EXPECT_TRUE(lines_.isEmpty()) << lines_.join('\n').toStdString();
            // The fractions are still in the text, so loading did not rewrite it. The duplicates
            // test below shows a load that does write.
            EXPECT_EQ(readFile(file()), c.text) << "a readable file is left as it is";
            // The last device is Tab, the one whose connection key is missing.
            EXPECT_FALSE(store->devices().last().lastConnectedAt);
            continue;
        }
        // Unreadable: reported, moved aside unchanged before anything is saved.
        ASSERT_EQ(lines_.size(), 2) << lines_.join('\n').toStdString();
        EXPECT_TRUE(lines_[0].startsWith("[TrustStore] Failed to load devices: ")) << lines_[0].toStdString();
        if (c.failure) {
            EXPECT_EQ(lines_[0], QStringLiteral("[TrustStore] Failed to load devices: ") + c.failure);
        }
        EXPECT_EQ(lines_[1], "[TrustStore] Moved the unreadable file aside to " +
                                 QString::fromStdString(TrustStore::corruptFileURL(file()).string()));
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_EQ(readFile(TrustStore::corruptFileURL(file())), c.text);
        // The first save after a failed load starts a new list. It must not touch the file set
        // aside, which is the one copy of the old data.
        store->addDevice("Pixel", fingerprintA);
        EXPECT_EQ(readFile(file()), fileForm(store->devices()));
        EXPECT_EQ(readFile(TrustStore::corruptFileURL(file())), c.text);
    }
}

TEST_F(TrustStoreTest, FractionsAndNullConnectionsAreWrittenBackInTheFileForm) {
    writeFile(file(), R"({"devices":[
        {"id":"1","name":"Old","fingerprint":"AA","blocked":false,"addedAt":"2026-01-01T00:00:00.75Z"},
        {"id":"2","name":"New","fingerprint":"BB","blocked":false,"addedAt":"2026-01-01T00:00:00Z","lastConnectedAt":"2026-03-01T08:00:00.123Z"}]})");
    auto store = open();
    // Found although the file has "BB". The change saves the whole list, so the dates of the
    // device that was not touched are brought into the file form too.
    store->toggleBlocked("bb");
    const QByteArray written = readFile(file());
    EXPECT_TRUE(written.contains(R"("addedAt": "2026-01-01T00:00:00Z")")) << written.toStdString();
    EXPECT_TRUE(written.contains(R"("lastConnectedAt": "2026-03-01T08:00:00Z")")) << written.toStdString();
    EXPECT_TRUE(written.contains(R"("lastConnectedAt": null)")) << written.toStdString();
    // The file keeps the order of the list in memory, with the connected device first, not the
    // order it was read in.
    EXPECT_LT(written.indexOf("\"New\""), written.indexOf("\"Old\""));
    EXPECT_TRUE(store->devices()[0].blocked);
}

TEST_F(TrustStoreTest, FileIsOwnerOnlyFromItsFirstByteAndTheNewFolderToo) {
    // With no mask, the modes found below are the ones the store asked for. Under a mask of 077 a
    // file created with 0666 would also end up as 0600 and the check would prove nothing. The mask
    // belongs to the whole process, so it is put back right after the write.
    const mode_t previous = ::umask(0);
    auto store = open();
    EXPECT_FALSE(fs::exists(file())) << "nothing is written before a change";
    store->addDevice("Pixel", fingerprintA);
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0) << lines_.join('\n').toStdString();
    // Masking with 0777 drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(lines_.isEmpty());
}

TEST_F(TrustStoreTest, AddingFollowsTheApprovalRules) {
    auto store = open();
    int changed = 0;
    QObject::connect(store.get(), &TrustStore::devicesChanged, [&] { ++changed; });
    // White space alone counts as empty, for the name and for the fingerprint. Such a call is
    // ignored without a file or a signal.
    store->addDevice("  ", fingerprintA);
    store->addDevice("Pixel", " \n");
    EXPECT_TRUE(store->devices().isEmpty());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(changed, 0);

    store->addDevice(" Pixel\n", " " + fingerprintA + " ");
    ASSERT_EQ(store->devices().size(), 1);
    // A copy and not a reference, because the later calls reorder the list and this device is
    // compared again after that.
    const TrustedDevice first = store->devices()[0];
    EXPECT_EQ(first.name, "Pixel");
    EXPECT_EQ(first.fingerprint, fingerprintA);
    EXPECT_FALSE(first.blocked);
    // Memory keeps the full time with its .250; the file has whole seconds.
    EXPECT_EQ(first.addedAt, now_);
    EXPECT_EQ(first.lastConnectedAt, now_);
    // A UUID without braces: 32 hex digits and 4 hyphens, in upper case.
    EXPECT_EQ(first.id.size(), 36);
    EXPECT_EQ(first.id, first.id.toUpper());
    EXPECT_EQ(changed, 1);

    now_ = now_.addSecs(60);
    store->addDevice("Tablet", fingerprintB);
    EXPECT_EQ(store->devices()[0].name, "Tablet") << "the newest connection is on top";
    // The older device is now second, so the toggle must find it by fingerprint and not by place.
    store->toggleBlocked(fingerprintA);

    // The same certificate in another form under a new name: renamed, moved
    // up, blocked and first addition kept.
    now_ = now_.addSecs(60);
    // Without its 31 colons the text shrinks from 95 to 64 characters, yet it matches. The stored
    // fingerprint stays in its first form.
    store->addDevice("Pixel 9", fingerprintA.toLower().remove(':'));
    ASSERT_EQ(store->devices().size(), 2);
    EXPECT_EQ(store->devices()[0].id, first.id);
    EXPECT_EQ(store->devices()[0].name, "Pixel 9");
    EXPECT_EQ(store->devices()[0].fingerprint, fingerprintA);
    EXPECT_TRUE(store->devices()[0].blocked);
    EXPECT_EQ(store->devices()[0].addedAt, first.addedAt);
    EXPECT_EQ(store->devices()[0].lastConnectedAt, now_);
    // Decoding the file shows that the renamed device replaced its old entry there and was not
    // added beside it.
    EXPECT_EQ(TrustedDevicesFile::decode(readFile(file())).devices.size(), 2);
}

TEST_F(TrustStoreTest, DuplicatesInAnotherCaseAreOneDeviceForTheAppAndTheHost) {
    const QString lower = fingerprintA.toLower();
    // Devices 1 and 2 carry the same fingerprint in different case. Each has something the merged
    // entry needs: 1 comes first, 2 has the earlier addition and the later connection.
    writeFile(
        file(),
        (R"({"devices":[
        {"id":"1","name":"Phone","fingerprint":")" +
         lower + R"(","blocked":false,"addedAt":"2026-01-02T00:00:00Z","lastConnectedAt":"2026-01-05T00:00:00Z"},
        {"id":"2","name":"Phone","fingerprint":")" +
         fingerprintA + R"(","blocked":false,"addedAt":"2026-01-01T00:00:00Z","lastConnectedAt":"2026-01-06T00:00:00Z"},
        {"id":"3","name":"Other","fingerprint":")" +
         fingerprintB + R"(","blocked":false,"addedAt":"2026-01-01T00:00:00Z"}]})")
            .toUtf8());
    auto store = open();
    ASSERT_EQ(store->devices().size(), 2) << "merged when loaded";
    // The merged device keeps the id of the first entry, the earliest addition (1 January) and the
    // latest connection (6 January). It is on top because device 3 never connected.
    EXPECT_EQ(store->devices()[0].id, "1");
    EXPECT_EQ(store->devices()[0].addedAt, utc("2026-01-01T00:00:00Z"));
    EXPECT_EQ(store->devices()[0].lastConnectedAt, utc("2026-01-06T00:00:00Z"));
    EXPECT_EQ(DidadivuSecurity::TrustedDeviceStore::load(file()).devices().size(), 2u) << "and written for the host";

    store->toggleBlocked(QString(fingerprintA).remove(':'));
    // Loaded anew after the change, as this object was built from the file as it stood at that
    // moment.
    const auto host = DidadivuSecurity::TrustedDeviceStore::load(file());
    // All three forms must be blocked for the host too. If the second entry had survived
    // unblocked, one of them could still count as trusted.
    for (const QString& form : {lower, fingerprintA, fingerprintA.toLower().remove(':')}) {
        EXPECT_TRUE(host.isBlocked(form.toStdString())) << form.toStdString();
        EXPECT_FALSE(host.isTrusted(form.toStdString())) << form.toStdString();
    }
    EXPECT_TRUE(host.isTrusted(fingerprintB.toStdString()));

    store->removeDevice(fingerprintA);
    EXPECT_EQ(store->devices().size(), 1);
    // Had just one of the two entries been removed, the lower-case form would still be blocked
    // here.
    EXPECT_FALSE(DidadivuSecurity::TrustedDeviceStore::load(file()).isBlocked(lower.toStdString()));
}

TEST_F(TrustStoreTest, TheHostsReaderAgreesWithWhatTheAppWrote) {
    auto store = open();
    store->addDevice("Pixel", fingerprintA);
    now_ = now_.addSecs(5);
    // Quotes have to be escaped in JSON and the Korean letters have to survive as UTF-8, so this
    // name differs between the two readers if either handles the text wrongly.
    store->addDevice(QStringLiteral("태블릿 \"quoted\" / path"), fingerprintB);
    store->toggleBlocked(fingerprintB);
    const auto host = DidadivuSecurity::TrustedDeviceStore::load(file());
    ASSERT_EQ(host.devices().size(), static_cast<std::size_t>(store->devices().size()));
    // Compared place by place, so the order in the file has to match the order in memory as well.
    for (qsizetype i = 0; i < store->devices().size(); ++i) {
        const auto& mine = store->devices()[i];
        const auto& theirs = host.devices()[static_cast<std::size_t>(i)];
        EXPECT_EQ(theirs.id, mine.id.toStdString());
        EXPECT_EQ(theirs.name, mine.name.toStdString());
        EXPECT_EQ(theirs.fingerprint, mine.fingerprint.toStdString());
        EXPECT_EQ(theirs.blocked, mine.blocked);
        EXPECT_EQ(theirs.addedAt, TrustedDevicesFile::formatDate(mine.addedAt).toStdString());
        // The connection can be read without a check, as addDevice sets it for both devices.
        EXPECT_EQ(theirs.lastConnectedAt, TrustedDevicesFile::formatDate(*mine.lastConnectedAt).toStdString());
    }
    EXPECT_TRUE(host.isTrusted(fingerprintA.toStdString()));
    EXPECT_TRUE(host.isBlocked(fingerprintB.toStdString()));
}

TEST_F(TrustStoreTest, ConnectionsAndRemovals) {
    auto store = open();
    store->addDevice("Same", fingerprintA);
    now_ = now_.addSecs(10);
    store->addDevice("Same", fingerprintB);
    // Deleted so that the file's existence afterwards tells whether the next call saved. The same
    // trick is used again further down.
    fs::remove(file());
    store->recordConnection("Nobody");
    EXPECT_FALSE(fs::exists(file())) << "no device by that name: nothing written";

    now_ = now_.addSecs(10);
    store->recordConnection("Same");
    EXPECT_EQ(store->devices()[0].fingerprint, fingerprintB) << "only the first of two with that name";
    EXPECT_EQ(store->devices()[0].lastConnectedAt, now_);
    // The second device connected when it was added, and the clock has moved on twice by 10
    // seconds since.
    EXPECT_EQ(store->devices()[1].lastConnectedAt, now_.addSecs(-20));

    // An unknown fingerprint must not fall back to some other device, so both stay unblocked.
    store->toggleBlocked("no such fingerprint");
    EXPECT_FALSE(store->devices()[0].blocked || store->devices()[1].blocked);
    fs::remove(file());
    store->removeDevice("no such fingerprint");
    EXPECT_TRUE(fs::exists(file())) << "removal saves even when nothing was removed";
    // Removal matches in any case too: the lower-case form takes out the device stored in upper
    // case.
    store->removeDevice(fingerprintA.toLower());
    ASSERT_EQ(store->devices().size(), 1);
    EXPECT_EQ(store->devices()[0].fingerprint, fingerprintB);
}

TEST_F(TrustStoreTest, AnAdmittedConnectionIsRecordedByTheFingerprintInAnyForm) {
    auto store = open();
    store->addDevice("Phone", fingerprintA);
    now_ = now_.addSecs(10);
    store->addDevice("Tablet", fingerprintB);
    // The time is kept because now_ moves on; the tablet's own connection must stay as it was.
    const QDateTime tabletConnected = now_;
    fs::remove(file());
    // Neither an unknown text nor a null string may match a device, and neither may cause a save.
    store->recordConnectionByFingerprint(QStringLiteral("not a known fingerprint"));
    store->recordConnectionByFingerprint(QString());
    EXPECT_FALSE(fs::exists(file())) << "no such device: nothing written";

    // The host reports the fingerprint in its own form (lower case, with white space around).
    now_ = now_.addSecs(10);
    store->recordConnectionByFingerprint(QStringLiteral("  ") + fingerprintA.toLower() + QStringLiteral("\n"));
    ASSERT_EQ(store->devices().size(), 2);
    // The phone was second before this call, so recording a connection also sorts the list again.
    EXPECT_EQ(store->devices()[0].name, "Phone") << "the most recent connection comes first";
    EXPECT_EQ(store->devices()[0].lastConnectedAt, now_);
    EXPECT_EQ(store->devices()[1].lastConnectedAt, tabletConnected);
    ASSERT_TRUE(fs::exists(file()));
    const auto host = DidadivuSecurity::TrustedDeviceStore::load(file());
    EXPECT_EQ(host.devices()[0].lastConnectedAt, TrustedDevicesFile::formatDate(now_).toStdString());
}

TEST_F(TrustStoreTest, ALongHostileNameIsStoredDisplaySafe) {
    auto store = open();
    // U+202E makes the text after it display from right to left, which can disguise a file
    // extension. After it come a line break and 1 << 20 = 1048576 letters to try the length limit.
    const QString hostile = QStringLiteral("Bob\u202Egnp.exe\n") + QString(1 << 20, QChar(u'x'));
    store->addDevice(hostile, fingerprintA);
    ASSERT_EQ(store->devices().size(), 1);
    // Both special characters are dropped and not replaced by spaces. The last x is the first of
    // the long run.
    EXPECT_TRUE(store->devices()[0].name.startsWith("Bobgnp.exex"));
    EXPECT_LE(store->devices()[0].name.size(), 256);
    // The name is cut before it is saved, so the file stays small and not just the list in memory.
    EXPECT_LT(fs::file_size(file()), 4096u);
}

TEST_F(TrustStoreTest, AnOldListIsTakenOverOnceWhenThereIsNoFile) {
    const QString settingsPath = folder_.filePath("Didadivu.conf");
    {
        QSettings defaults(settingsPath, QSettings::IniFormat);
        // The entry lacks its fingerprint, so the list cannot be decoded. The store then opens
        // empty, writes nothing and leaves the setting in place.
        defaults.setValue(TrustStore::legacyDefaultsKey, QByteArray("[{\"deviceName\":\"A\"}]"));
        auto store = open(&defaults);
        EXPECT_TRUE(store->devices().isEmpty());
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_TRUE(defaults.contains(TrustStore::legacyDefaultsKey)) << "an undecodable list stays";
    }
    QSettings defaults(settingsPath, QSettings::IniFormat);
    // The old form has other key names, numbers for dates and no date of addition.
    defaults.setValue(TrustStore::legacyDefaultsKey,
                      QByteArray(R"([{"deviceName":"A","fingerprint":"AA","lastConnectedAt":100,"isBlocked":false},)"
                                 R"({"deviceName":"B","fingerprint":"BB","lastConnectedAt":200.5,"isBlocked":true}])"));
    auto store = open(&defaults);
    ASSERT_EQ(store->devices().size(), 2);
    // B is first because its connection at 200.5 is later than A's at 100.
    EXPECT_EQ(store->devices()[0].name, "B");
    EXPECT_TRUE(store->devices()[0].blocked);
    // The old numbers count seconds from the start of 2001 in UTC. 200.5 is 3 minutes and 20.5
    // seconds, and the half is cut when written. With no addition date to go by, the connection
    // time serves for that too.
    EXPECT_EQ(TrustedDevicesFile::formatDate(store->devices()[0].addedAt), "2001-01-01T00:03:20Z");
    // With the key gone, a later start has nothing to take over again.
    EXPECT_FALSE(defaults.contains(TrustStore::legacyDefaultsKey));
    // lines_ was not cleared after the first part, so this also shows that the undecodable list
    // was passed over in silence.
    ASSERT_EQ(lines_.size(), 1);
    EXPECT_EQ(lines_[0], "[TrustStore] Migrated 2 trusted device(s) from UserDefaults to " +
                             QString::fromStdString(file().string()));
    EXPECT_EQ(readFile(file()), fileForm(store->devices()));
}

}  // namespace
