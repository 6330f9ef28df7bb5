// The application log: the capped list and the "app.log" file.
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimeZone>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "ControllerFixture.h"
#include "DidadivuApp/control/diagnostics/AppLogWriter.h"
#include "DidadivuApp/control/settings/AppSettings.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::AppLogWriter;
using DidadivuApp::Diagnostics::LogEntry;
using DidadivuApp::Diagnostics::LogLevel;
using namespace DidadivuAppTest;

namespace {

// Tests that look at the file read it back from disk, so they first flush the controller or the
// writer.
class AppLog : public ControllerTest {
protected:
    QString logFile() const { return path("state/Didadivu/app.log"); }
    // A file that cannot be opened gives the same empty array as an empty file, so a missing log
    // shows up as a failed comparison in the test.
    QByteArray readFile(const QString& name) const {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }
};

TEST_F(AppLog, LineFormWithUtcMillisecondsAndLevelNames) {
    auto c = makeController();
    // Clearing leaves one entry of its own, "Log cleared". With the four lines added below, that
    // makes the five entries expected.
    c->clearLog();
    c->addLog(LogLevel::success, "Diagnostics exported: /tmp/d.json");
    c->addLog(LogLevel::warning, "two\nlines");
    c->addLog(LogLevel::error, "e");
    c->addLog(LogLevel::debug, "d");
    c->flushLog();
    EXPECT_EQ(c->logs().size(), 5);
    const QByteArray text = readFile(logFile());
    // The stamps are literals, so this relies on the controller's clock standing still. A line
    // break inside a message is written as it is, so one entry can cover two lines of the file.
    EXPECT_TRUE(text.endsWith("[2025-03-07T14:05:09.250Z] INFO Log cleared\n"
                              "[2025-03-07T14:05:09.250Z] OK Diagnostics exported: /tmp/d.json\n"
                              "[2025-03-07T14:05:09.250Z] WARN two\nlines\n"
                              "[2025-03-07T14:05:09.250Z] ERROR e\n"
                              "[2025-03-07T14:05:09.250Z] DEBUG d\n"))
        << text.toStdString();
    // The launch lines came first: clearing leaves the file alone.
    EXPECT_TRUE(text.startsWith("[2025-03-07T14:05:09.250Z] INFO Certificate loaded: "));
    EXPECT_EQ(c->appLogDirectory(), path("state/Didadivu"));
    // Local times in other zones still write UTC.
    EXPECT_EQ(HostController::logFileLine(
                  LogEntry{Support::Uuid::random(), QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 6), QTimeZone(3600)),
                           LogLevel::info, "x"}),
              "[2025-01-02T02:04:05.006Z] INFO x");
}

TEST_F(AppLog, FolderAndFileArePrivate) {
    auto c = makeController();
    c->flushLog();
    struct stat info {};
    ASSERT_EQ(::stat(path("state/Didadivu").toUtf8().constData(), &info), 0);
    // st_mode also carries the file type, so the mask keeps the permission bits alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(logFile().toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AppLog, CapAppliesAtTheNextAppend) {
    auto c = makeController();
    c->setMaxLogEntries(100);
    c->clearLog();
    // "Log cleared" already takes one place, so 99 numbered lines fill the list to exactly 100 and
    // nothing is dropped yet.
    for (int i = 1; i < 100; ++i) c->addLog(LogLevel::info, QString::number(i));
    ASSERT_EQ(c->logs().size(), 100);
    c->addLog(LogLevel::info, "new");
    ASSERT_EQ(c->logs().size(), 100);
    EXPECT_EQ(c->logs().front().message, "1");
    EXPECT_EQ(c->logs().back().message, "new");

    c->setMaxLogEntries(1000);
    // 100 entries plus 900 reach the new cap exactly, so the entries from before are still there.
    for (int i = 0; i < 900; ++i) c->addLog(LogLevel::info, "fill " + QString::number(i));
    ASSERT_EQ(c->logs().size(), 1000);
    // Lowering the cap does not trim by itself; the list shrinks when the next entry is added.
    c->setMaxLogEntries(10);
    EXPECT_EQ(c->logs().size(), 1000);
    // Attached after the fill, so it counts one append only. That append removes 991 entries (1000
    // + 1 - 10) and must still signal once.
    QSignalSpy spy(c.get(), &HostController::logsChanged);
    c->addLog(LogLevel::info, "last");
    EXPECT_EQ(spy.count(), 1);
    ASSERT_EQ(c->logs().size(), 10);
    // Ten places hold "last" and the nine newest fill lines, 891 to 899.
    EXPECT_EQ(c->logs().front().message, "fill 891");
    EXPECT_EQ(c->logs().back().message, "last");
}

TEST_F(AppLog, RotatesOnlyAFileLargerThanTheLimit) {
    // The two sizes sit on either side of the limit: a file of exactly 2097152 bytes is still
    // appended to, one byte more makes it rotate.
    for (const qint64 size : {qint64(2097152), qint64(2097153)}) {
        SCOPED_TRACE(size);
        const QString folder = path(QString("rot%1").arg(size));
        QDir().mkpath(folder);
        {
            // The older app.log.1 shows whether a rotation took place. The block closes both
            // files, so their bytes are written out before the writer starts.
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
            // "next" and its line break add 5 bytes.
            EXPECT_EQ(QFileInfo(folder + "/app.log").size(), size + 5);
            EXPECT_EQ(readFile(folder + "/app.log.1"), "previous\n");
        } else {
            // After a rotation the new file holds the new line alone, and the full old file has
            // replaced "previous" in app.log.1.
            EXPECT_EQ(readFile(folder + "/app.log"), "next\n");
            EXPECT_EQ(QFileInfo(folder + "/app.log.1").size(), size);
        }
    }
}

TEST_F(AppLog, RapidAppendsFromSeveralThreadsKeepEachThreadsOrder) {
    AppLogWriter writer(path("many").toStdString());
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it; the writer is shared by
        // reference and outlives the threads, which are joined below.
        workers.emplace_back([&writer, t] {
            for (int i = 0; i < perThread; ++i) writer.append(QString("t%1 %2").arg(t).arg(i));
        });
    }
    // Joining comes before the flush, so that every append has been made by the time the flush
    // starts.
    for (auto& worker : workers) worker.join();
    writer.flush();
    const QList<QByteArray> lines = readFile(path("many/app.log")).split('\n');
    ASSERT_EQ(lines.size(), threads * perThread + 1);  // the last split is empty
    // next[t] is the number expected from thread t. Lines of different threads may mix freely;
    // only the order within one thread is checked.
    std::vector<int> next(threads, 0);
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) continue;
        const auto parts = line.split(' ');
        ASSERT_EQ(parts.size(), 2);
        const int t = parts[0].mid(1).toInt();
        EXPECT_EQ(parts[1].toInt(), next[t]) << line.toStdString();
        // Continuing from the number just read keeps one lost line from failing all the lines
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
        if (at < 0) continue;
        // "INFO n" is 6 characters long, so "INFO n37" yields 37. Lines from the launch do not
        // contain it and are skipped.
        EXPECT_EQ(line.mid(at + 6).toInt(), expected++);
    }
    // Without this total, a file with none of the lines would pass the loop.
    EXPECT_EQ(expected, 500);
}

}  // namespace
