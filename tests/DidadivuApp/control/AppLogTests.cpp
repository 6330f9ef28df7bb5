// The application log: the capped list and the "app.log" file.
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimeZone>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "ControllerFixture.h"
#include "DidadivuApp/control/diagnostics/AppLogWriter.h"
#include "DidadivuApp/control/host/HostLineRepeats.h"
#include "DidadivuApp/control/settings/AppSettings.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::AppLogWriter;
using DidadivuApp::Diagnostics::LogEntry;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Host::HostLineRepeats;
using namespace DidadivuAppTest;

namespace {

// Exercises the log on two levels: through a controller, whose addLog and parseCLILogLine feed
// both the list in memory and the file, and through an AppLogWriter alone in a folder of its own.
// Controller lines take their time from the fixture's now_, which stands still unless a test moves
// it, so whole lines can be compared and a minute of host output passes in a loop. An append need
// not be on disk when it returns, so a test flushes the log or destroys the writer before it reads
// the files.
class AppLog : public ControllerTest {
protected:
    // The folder follows from XDG_STATE_HOME, which SetUp points into the temporary folder.
    QString logFile() const { return path("state/Didadivu/app.log"); }
    // A file that cannot be opened reads as empty. That lets the loops over the kept files join
    // numbers that were never used, but a test that expects a file to be absent has to ask
    // QFileInfo::exists.
    QByteArray readFile(const QString& name) const {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }
};

// With the clock still, the five new lines share one stamp. A line feed inside a message is
// written as it is, so "two\nlines" takes two lines in the file. The entry built by hand stands at
// 03:04:05.006 in a zone 3600 seconds ahead of UTC and must come out as 02:04:05.006Z.
TEST_F(AppLog, LineFormWithUtcMillisecondsAndLevelNames) {
    auto c = makeController();
    c->clearLog();
    c->addLog(LogLevel::success, "Diagnostics exported: /tmp/d.json");
    c->addLog(LogLevel::warning, "two\nlines");
    c->addLog(LogLevel::error, "e");
    c->addLog(LogLevel::debug, "d");
    c->flushLog();
    // Clearing adds an entry of its own, "Log cleared", to the four added here.
    EXPECT_EQ(c->logs().size(), 5);
    const QByteArray text = readFile(logFile());
    EXPECT_TRUE(
        text.endsWith("[2025-03-07T14:05:09.250Z] INFO Log cleared\n"
                      "[2025-03-07T14:05:09.250Z] OK Diagnostics exported: /tmp/d.json\n"
                      "[2025-03-07T14:05:09.250Z] WARN two\nlines\n"
                      "[2025-03-07T14:05:09.250Z] ERROR e\n"
                      "[2025-03-07T14:05:09.250Z] DEBUG d\n"))
        << text.toStdString();
    // The launch lines came first: clearing leaves the file alone.
    EXPECT_TRUE(text.startsWith("[2025-03-07T14:05:09.250Z] INFO Certificate loaded: "));
    EXPECT_EQ(c->appLog().folder(), path("state/Didadivu"));
    // Local times in other zones still write UTC.
    EXPECT_EQ(DidadivuApp::AppLog::fileLine(LogEntry{Support::Uuid::random(),
                                                     QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 6), QTimeZone(3600)),
                                                     LogLevel::info, "x"}),
              "[2025-01-02T02:04:05.006Z] INFO x");
}

TEST_F(AppLog, FolderAndFileArePrivate) {
    auto c = makeController();
    // The flush makes sure the file exists before its mode is read.
    c->flushLog();
    struct stat info {};
    ASSERT_EQ(::stat(path("state/Didadivu").toUtf8().constData(), &info), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, and the exact
    // comparison fails on any bit for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(logFile().toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AppLog, CapAppliesAtTheNextAppend) {
    auto c = makeController();
    c->setMaxLogEntries(100);
    c->clearLog();
    // "Log cleared" is the first entry, so 99 more fill the list to exactly 100.
    for (int i = 1; i < 100; ++i) c->addLog(LogLevel::info, QString::number(i));
    ASSERT_EQ(c->logs().size(), 100);
    c->addLog(LogLevel::info, "new");
    ASSERT_EQ(c->logs().size(), 100);
    // One entry in means one out at the front: "Log cleared" went, and "1" is now the oldest.
    EXPECT_EQ(c->logs().front().message, "1");
    EXPECT_EQ(c->logs().back().message, "new");

    c->setMaxLogEntries(1000);
    for (int i = 0; i < 900; ++i) c->addLog(LogLevel::info, "fill " + QString::number(i));
    ASSERT_EQ(c->logs().size(), 1000);
    // Lowering the cap drops nothing by itself; the list stays at 1000 until something is
    // appended.
    c->setMaxLogEntries(10);
    EXPECT_EQ(c->logs().size(), 1000);
    QSignalSpy spy(c.get(), &HostController::logsChanged);
    c->addLog(LogLevel::info, "last");
    // The append drops 991 entries and adds one, yet listeners get a single signal.
    EXPECT_EQ(spy.count(), 1);
    ASSERT_EQ(c->logs().size(), 10);
    // Ten entries remain: "fill 891" to "fill 899" are nine of them and "last" is the tenth.
    EXPECT_EQ(c->logs().front().message, "fill 891");
    EXPECT_EQ(c->logs().back().message, "last");
}

TEST_F(AppLog, RotatesOnlyAFileLargerThanTheLimit) {
    // The limit itself and one byte more, to pin the comparison as "larger than" and not "at
    // least".
    for (const qint64 size : {qint64(2097152), qint64(2097153)}) {
        SCOPED_TRACE(size);
        const QString folder = path(QString("rot%1").arg(size));
        QDir().mkpath(folder);
        {
            // Both files close at the end of this block, so their bytes are on disk before the
            // writer looks at the size.
            QFile old(folder + "/app.log.1");
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("previous\n");
            QFile file(folder + "/app.log");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'a'));
        }
        AppLogWriter writer(folder.toStdString());
        writer.append("next");
        writer.flush();
        if (size == 2097152) {
            // The file at the limit is kept and grows by the five bytes of "next" and its line
            // feed, and the old file stays as it was.
            EXPECT_EQ(QFileInfo(folder + "/app.log").size(), size + 5);
            EXPECT_EQ(readFile(folder + "/app.log.1"), "previous\n");
        } else {
            // One byte over the limit, the whole file moves to "app.log.1" and the new line starts
            // a fresh one.
            EXPECT_EQ(readFile(folder + "/app.log"), "next\n");
            EXPECT_EQ(QFileInfo(folder + "/app.log.1").size(), size);
        }
    }
}

// One rotation is forced on folders with different sets of old files. With {1, 3, 9}, the full log
// becomes number 1, old 1 becomes 2 and old 3 becomes 4, while 3 stays absent because there was no
// 2. Gaps move along and are not closed up.
TEST_F(AppLog, OldFilesMoveUpOneNumberAndTheOldestGoes) {
    struct Case {
        const char* name;
        QList<int> present;  // the old files there before the rotation
    };
    const QList<Case> cases{
        {"all nine", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"with gaps", {1, 3, 9}},
        {"none", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QString("chain-") + c.name);
        QDir().mkpath(folder);
        const auto write = [](const QString& name, const QByteArray& bytes) {
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        // The content carries the number the file had before, which shows later where it came
        // from.
        for (int n : c.present) write(folder + "/app.log." + QString::number(n), "old " + QByteArray::number(n));
        // Not the log's: left alone.
        write(folder + "/app.log.10", "stranger");
        write(folder + "/app.log.old", "stranger");
        // One byte over the limit, so the first append has to rotate.
        const QByteArray full(AppLogWriter::rotationSize + 1, 'a');
        write(folder + "/app.log", full);

        AppLogWriter writer(folder.toStdString());
        writer.append("next");
        writer.flush();
        EXPECT_EQ(readFile(folder + "/app.log"), "next\n");
        EXPECT_EQ(readFile(folder + "/app.log.1"), full);
        for (int n = 2; n <= AppLogWriter::keptOldFiles; ++n) {
            SCOPED_TRACE(n);
            const QString name = folder + "/app.log." + QString::number(n);
            // Number n must hold what n - 1 held. The old file with the highest number has no
            // place to go and is dropped.
            if (c.present.contains(n - 1)) {
                EXPECT_EQ(readFile(name), "old " + QByteArray::number(n - 1));
            } else {
                EXPECT_FALSE(QFileInfo::exists(name));
            }
        }
        EXPECT_EQ(readFile(folder + "/app.log.10"), "stranger");
        EXPECT_EQ(readFile(folder + "/app.log.old"), "stranger");
    }
}

// A file is rotated once it has passed the limit, so it can exceed rotationSize by at most the
// line that crossed it. With the limit of 2097152 bytes, 20 lines make 2000000 and a 21st still
// fits the rule, giving 2100000. The bounds below therefore allow one line more per file.
TEST_F(AppLog, WritingFarBeyondTheCapStaysWithinTheBoundOnDisk) {
    const QString folder = path("bound");
    constexpr qsizetype lineSize = 100000;  // with its line feed
    constexpr int lines = 500;              // about 48 MiB
    {
        AppLogWriter writer(folder.toStdString());
        for (int i = 0; i < lines; ++i) {
            QString line = QString::number(i);
            // Pads to the exact size: "499" takes 99996 times 'x', which with the line feed makes
            // 100000 bytes.
            line += QString(lineSize - 1 - line.size(), 'x');
            writer.append(line);
        }
    }
    QStringList names = QDir(folder).entryList(QDir::Files);
    // Both lists are sorted the same way, so the order the folder is read in does not matter.
    names.sort();
    QStringList expected{"app.log"};
    for (int n = 1; n <= AppLogWriter::keptOldFiles; ++n) expected.append("app.log." + QString::number(n));
    expected.sort();
    EXPECT_EQ(names, expected);
    qint64 total = 0;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QFileInfo info(folder + "/" + name);
        EXPECT_LE(info.size(), qint64(AppLogWriter::rotationSize) + lineSize);
        EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        total += info.size();
    }
    EXPECT_LE(total, (1 + AppLogWriter::keptOldFiles) * (qint64(AppLogWriter::rotationSize) + lineSize));
    // The newest lines are in "app.log", the ones before in the old files in
    // turn, none lost in between.
    EXPECT_TRUE(readFile(folder + "/app.log").endsWith(QByteArray("x\n")));
    // Counts down from the newest line through "app.log" and then the old files from number 1 up.
    // The first line checked must be 499, and a line lost or swapped at a file boundary breaks the
    // sequence.
    int next = lines;
    for (int n = 0; n <= AppLogWriter::keptOldFiles; ++n) {
        const QList<QByteArray> fileLines =
            readFile(folder + "/" + (n ? "app.log." + QString::number(n) : "app.log")).split('\n');
        ASSERT_GE(fileLines.size(), 2);
        // Each file ends in a line feed, so the last part of the split is empty and the walk
        // starts one before it.
        for (qsizetype i = fileLines.size() - 2; i >= 0; --i) {
            const QByteArray& line = fileLines[i];
            EXPECT_EQ(line.left(line.indexOf('x')).toInt(), --next) << n;
        }
    }
}

TEST_F(AppLog, AMinuteOfHostFloodLeavesTheEarlierHistoryInTheFiles) {
    // The host printing 5000 lines a second for a minute.
    constexpr int floodLines = 300000;
    struct Case {
        const char* name;
        std::function<QString(int)> line;
    };
    const QList<Case> cases{
        {"event lines of 300 bytes",
         [](int i) {
             QString line =
                 QString(R"({"event":"didadivu_control_decode_error","connectionId":"%1","detail":")").arg(i);
             // The two bytes kept back are the closing quote and brace, which bring the line to
             // 300.
             return line + QString(300 - 2 - line.size(), 'd') + "\"}";
         }},
        // Client text of control characters, six bytes each once escaped.
        {"escaped raw lines", [](int i) { return QString::number(i) + QString(256, QChar(0x202E)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QString("flood-") + c.name);
        auto o = options();
        o.logDirectory = folder;
        auto controller = std::make_unique<HostController>(o);
        controller->addLog(LogLevel::info, "Pairing approved by user: Tablet");
        const QDateTime start = now_;
        for (int i = 0; i < floodLines; ++i) {
            now_ = start.addMSecs(i / 5);
            controller->parseCLILogLine(c.line(i));
        }
        controller->addLog(LogLevel::info, "after the flood");
        controller->flushLog();

        // Oldest first: every file the log keeps.
        QByteArray text;
        // Joined from the highest number down to "app.log", the text reads in the order it was
        // written, so positions in it can be compared as times.
        for (int n = AppLogWriter::keptOldFiles; n >= 0; --n) {
            text += readFile(folder + "/" + (n ? "app.log." + QString::number(n) : QString("app.log")));
        }
        const qsizetype launched = text.indexOf("] INFO Didadivu app launched (v");
        const qsizetype decided = text.indexOf("] INFO Pairing approved by user: Tablet\n");
        const qsizetype after = text.indexOf("] INFO after the flood\n");
        ASSERT_GE(launched, 0);
        EXPECT_GT(decided, launched);
        EXPECT_GT(after, decided);

        // Every line of the flood is either in the files or in a count.
        static const QRegularExpression count(R"(\] WARN Host output: (\d+) more (\S+ )?lines not logged\n)");
        qint64 counted = 0;
        for (auto match = count.globalMatch(QString::fromUtf8(text)); match.hasNext();)
            counted += match.next().captured(1).toLongLong();
        // The line feed after eight escapes anchors the match to the end of a line; without it, a
        // raw line with its 256 escapes would be counted many times.
        const qint64 logged = text.count("] INFO {\"event\":\"didadivu_control_decode_error\"") +
                              text.count("\\u202E\\u202E\\u202E\\u202E\\u202E\\u202E\\u202E\\u202E\n");
        // The sum comes out only if the count still open when the flood ended has reached the
        // files too, although this test never runs the event loop to serve a timer.
        EXPECT_EQ(logged + counted, floodLines) << logged << " logged, " << counted << " counted";
        EXPECT_GT(counted, 0);
    }
}

TEST_F(AppLog, TheAppsLinesAboutAFloodOfHostEventsShareTheHostLinesBudget) {
    // Bare handshakes for a minute, 5000 a second: each accepted connection
    // replaces the one before, which the app reports in a line of its own.
    constexpr int accepted = 300000;
    const QString hostLine =
        R"({"event":"didadivu_real_msquic_connection_accepted","port":"8484","remote":"192.0.2.7:4000"})";
    const QString appLine = "Client disconnected: replaced_by_new_connection";
    const QString folder = path("handshake-flood");
    auto o = options();
    o.logDirectory = folder;
    auto controller = std::make_unique<HostController>(o);
    controller->addLog(LogLevel::info, "Pairing approved by user: Tablet");
    const QDateTime start = now_;
    for (int i = 0; i < accepted; ++i) {
        now_ = start.addMSecs(i / 5);
        controller->parseCLILogLine(hostLine);
    }
    // The app's own lines about other things keep no budget.
    controller->addLog(LogLevel::info, "after the flood");
    controller->flushLog();

    QByteArray text;
    for (int n = AppLogWriter::keptOldFiles; n >= 0; --n) {
        text += readFile(folder + "/" + (n ? "app.log." + QString::number(n) : QString("app.log")));
    }
    const qsizetype decided = text.indexOf("] INFO Pairing approved by user: Tablet\n");
    ASSERT_GE(decided, 0);
    EXPECT_GT(text.indexOf("] INFO after the flood\n"), decided);

    // Each line is logged or counted, the host's and the app's apart.
    static const QRegularExpression count(
        R"(\] WARN Host output: (\d+) more "didadivu_real_msquic_connection_accepted" lines(?: and (\d+) app lines about them)? not logged\n)");
    qint64 countedHost = 0;
    qint64 countedApp = 0;
    for (auto match = count.globalMatch(QString::fromUtf8(text)); match.hasNext();) {
        const auto m = match.next();
        countedHost += m.captured(1).toLongLong();
        // The part about app lines is optional in the pattern; where it is absent, the capture is
        // empty and adds 0.
        countedApp += m.captured(2).toLongLong();
    }
    const qint64 loggedHost = text.count("] INFO " + hostLine.toUtf8() + "\n");
    const qint64 loggedApp = text.count("] INFO " + appLine.toUtf8() + "\n");
    EXPECT_EQ(loggedHost + countedHost, accepted);
    EXPECT_EQ(loggedApp + countedApp, accepted - 1);  // the first replaced nothing
    EXPECT_GT(loggedApp, 0);
    EXPECT_GT(countedApp, 0);

    // Together they keep within one budget a second.
    const qint64 windows = accepted / 5 / HostLineRepeats::windowMs + 1;
    const qint64 bytes = loggedHost * (hostLine.size() + 1) + loggedApp * (appLine.size() + 1);
    // A window may run over its budget by the line that crosses it. The host's line is the longer
    // of the two, so allowing for that one covers both. Sizes are of the message and its line
    // feed, without time and level.
    EXPECT_LE(bytes, windows * (HostLineRepeats::bytesPerWindow + hostLine.size() + 1)) << bytes;
}

// The clock does not move, so the 40 lines of 1016 characters all arrive at one moment. How many
// get through is left open: if 16 did, the warning must say 24.
TEST_F(AppLog, TheCountOfAFloodIsLoggedOnceItStops) {
    auto c = makeController();
    const QString line = "plain host text " + QString(1000, 'x');
    for (int i = 0; i < 40; ++i) c->parseCLILogLine(line);
    const auto logged = messages(*c).count(line);
    EXPECT_LT(logged, 40);
    // Nothing more comes from the host: the count follows on its own.
    const QString countLine = QString("Host output: %1 more lines not logged").arg(40 - logged);
    // Waiting serves the event loop, which is what lets the count appear with no further host line
    // to trigger it.
    ASSERT_TRUE(waitUntil([&] { return messages(*c).contains(countLine); }));
    EXPECT_EQ(c->logs().back().level, LogLevel::warning);
    c->flushLog();
    EXPECT_TRUE(readFile(logFile()).endsWith("] WARN " + countLine.toUtf8() + "\n"));
}

// Lines of different threads may mix in any way; the promise is that the lines of one thread keep
// their order and that none is lost or torn.
TEST_F(AppLog, RapidAppendsFromSeveralThreadsKeepEachThreadsOrder) {
    AppLogWriter writer(path("many").toStdString());
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&writer, t] {
            for (int i = 0; i < perThread; ++i) writer.append(QString("t%1 %2").arg(t).arg(i));
        });
    }
    // The threads must be done before the flush, or lines appended after it could be missing from
    // the file.
    for (auto& worker : workers) worker.join();
    writer.flush();
    const QList<QByteArray> lines = readFile(path("many/app.log")).split('\n');
    ASSERT_EQ(lines.size(), threads * perThread + 1);  // the last split is empty
    std::vector<int> next(threads, 0);
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) continue;
        const auto parts = line.split(' ');
        ASSERT_EQ(parts.size(), 2);
        const int t = parts[0].mid(1).toInt();
        EXPECT_EQ(parts[1].toInt(), next[t]) << line.toStdString();
        // Continues from the number found, so one gap gives one failure and not one for each line
        // after it.
        next[t] = parts[1].toInt() + 1;
    }
    for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], perThread);
}

TEST_F(AppLog, ControllerLinesReachTheFileInCallOrder) {
    auto c = makeController();
    for (int i = 0; i < 500; ++i) c->addLog(LogLevel::info, "n" + QString::number(i));
    c->flushLog();
    const QList<QByteArray> lines = readFile(logFile()).split('\n');
    int expected = 0;
    for (const auto& line : lines) {
        const int at = line.indexOf("INFO n");
        // Skips lines that are not from the loop, such as those of the launch.
        if (at < 0) continue;
        EXPECT_EQ(line.mid(at + 6).toInt(), expected++);
    }
    // Without this total, a file holding none of the lines would pass.
    EXPECT_EQ(expected, 500);
}

}  // namespace
