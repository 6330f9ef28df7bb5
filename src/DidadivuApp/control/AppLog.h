#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/diagnostics/LogEntry.h"
#include "DidadivuApp/control/host/HostLineRepeats.h"

namespace DidadivuApp {

namespace Diagnostics {
class AppLogWriter;
}

// The application log: the list the Logs tab shows (cut to the stored cap),
// the file "app.log" it is copied to, the batches debug-level host lines join
// it in, and the budget of host lines (a flood of one kind of line is logged
// as a count). Main thread only.
class AppLog : public QObject {
    Q_OBJECT

public:
    // `now` stamps the entries, `cap` gives the list's cap at each entry,
    // `folder` is the file's (made at the first line).
    AppLog(std::function<QDateTime()> now, std::function<std::int64_t()> cap, const QString& folder);
    // Writes what is held back and waits for the file.
    ~AppLog() override;

    const QList<Diagnostics::LogEntry>& entries() const { return entries_; }
    // While a host line is in hand, within that line's budget.
    void add(Diagnostics::LogLevel level, const QString& message);
    // Empties the list (the file keeps its lines) and says so.
    void clear();
    // Waits until every line handed to the file writer is written.
    void flush();
    QString folder() const;
    // "[2025-03-07T14:05:09.123Z] INFO message" (without the line feed).
    static QString fileLine(const Diagnostics::LogEntry& entry);

    // ---- host lines ----
    // Names the host line being handled (its event name; empty for text) for
    // as long as the guard lives: what is logged in answer to it shares its
    // budget.
    class HostLineInHand {
    public:
        HostLineInHand(AppLog& log, const QString& kind);
        ~HostLineInHand();
        HostLineInHand(const HostLineInHand&) = delete;
        HostLineInHand& operator=(const HostLineInHand&) = delete;

    private:
        AppLog& log_;
        std::optional<QString> before_;
    };
    // The host line as it is shown, within its kind's budget.
    void addHostLine(const QString& kind, const QString& line);
    // The same, joining the list with the next batch (about 100 ms later).
    void addHostLineInBatch(const QString& kind, const QString& line, Diagnostics::LogLevel level);
    // Whether a line of `kind` is within its budget (a count of lines held
    // back before it is logged first).
    bool admitHostLine(const QString& kind, const QString& line,
                       Host::HostLineRepeats::Origin origin = Host::HostLineRepeats::Origin::host);

signals:
    void changed();

private:
    void append(Diagnostics::LogLevel level, const QString& message);  // past every budget
    void appendBatch();
    void logHeldBackCounts();
    void cut();

    std::function<QDateTime()> now_;
    std::function<std::int64_t()> cap_;
    QList<Diagnostics::LogEntry> entries_;
    QList<Diagnostics::LogEntry> batch_;
    QTimer batchTimer_;
    // Starts at the first line held back; about windowMs later it logs the
    // counts held back so far (whether or not the flood has stopped).
    Host::HostLineRepeats repeats_;
    QTimer countTimer_;
    std::optional<QString> hostLineKind_;
    std::unique_ptr<Diagnostics::AppLogWriter> writer_;  // on "didadivu.log-persist"
};

}  // namespace DidadivuApp
