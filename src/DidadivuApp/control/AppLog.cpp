/*
 * Every logged line ends in append or appendBatch, which add it to the list, hand it to the file
 * writer, cut the list and emit changed. Host lines first pass admitHostLine, where repeats_
 * decides whether they are logged or held back as a count. Two single-shot timers bring in what
 * waits: one the batched lines, the other the held-back counts. Flushing and destruction do the
 * same at once, then wait for the writer.
 */
#include "DidadivuApp/control/AppLog.h"

#include <filesystem>
#include <utility>

#include "DidadivuApp/control/diagnostics/AppLogWriter.h"
#include "Support/Uuid.h"

namespace DidadivuApp {

using Diagnostics::AppLogWriter;
using Diagnostics::LogEntry;
using Diagnostics::LogLevel;

AppLog::AppLog(std::function<QDateTime()> now, std::function<std::int64_t()> cap, const QString& folder)
    : now_(std::move(now)),
      cap_(std::move(cap)),
      writer_(std::make_unique<AppLogWriter>(std::filesystem::path(folder.toStdString()))) {
    batchTimer_.setSingleShot(true);
    batchTimer_.setInterval(100);
    connect(&batchTimer_, &QTimer::timeout, this, &AppLog::appendBatch);
    countTimer_.setSingleShot(true);
    countTimer_.setInterval(static_cast<int>(Host::HostLineRepeats::windowMs));
    connect(&countTimer_, &QTimer::timeout, this, &AppLog::logHeldBackCounts);
}

AppLog::~AppLog() {
    appendBatch();
    logHeldBackCounts();
    writer_->flush();
}

QString AppLog::fileLine(const LogEntry& entry) {
    return QStringLiteral("[") + entry.timestamp.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")) +
           QStringLiteral("] ") + rawValue(entry.level) + QStringLiteral(" ") + entry.message;
}

QString AppLog::folder() const { return QString::fromStdString(writer_->folder().string()); }

void AppLog::add(LogLevel level, const QString& message) {
    if (hostLineKind_ && !admitHostLine(*hostLineKind_, message, Host::HostLineRepeats::Origin::app)) return;
    append(level, message);
}

// Drops the oldest entries first: with a cap of 500 and 503 entries, the first 3 go. The cap is
// asked for each time, so a changed setting takes effect at the next line.
void AppLog::cut() {
    const auto cap = cap_();
    if (entries_.size() > cap) entries_.remove(0, entries_.size() - static_cast<qsizetype>(cap));
}

void AppLog::append(LogLevel level, const QString& message) {
    // Batched debug lines come first so the list keeps the order of events.
    if (!batch_.isEmpty()) appendBatch();
    LogEntry entry{Support::Uuid::random(), now_(), level, message};
    entries_.append(entry);
    writer_->append(fileLine(entry));
    cut();
    emit changed();
}

void AppLog::appendBatch() {
    batchTimer_.stop();
    if (batch_.isEmpty()) return;
    // The batch is emptied before changed is emitted, so a slot that logs in answer to the signal
    // cannot add the same lines again.
    const auto batch = std::exchange(batch_, {});
    for (const auto& entry : batch) {
        entries_.append(entry);
        writer_->append(fileLine(entry));
    }
    cut();
    emit changed();
}

void AppLog::clear() {
    // The batch must go too, because the add below ends in append, which would put waiting lines
    // back into the emptied list.
    batch_.clear();
    entries_.clear();
    add(LogLevel::info, QStringLiteral("Log cleared"));
}

void AppLog::flush() {
    appendBatch();
    // Logging the counts hands new lines to the writer, so the writer's flush has to come last.
    logHeldBackCounts();
    writer_->flush();
}

bool AppLog::admitHostLine(const QString& kind, const QString& line, Host::HostLineRepeats::Origin origin) {
    const auto admission = repeats_.admit(kind, line, now_().toMSecsSinceEpoch(), origin);
    // Goes straight to append, as a count sent through add could be charged to the budget again.
    if (admission.countBefore) append(LogLevel::warning, *admission.countBefore);
    // A running timer is not restarted, so a steady flood cannot keep putting off its count.
    if (repeats_.holdsBack() && !countTimer_.isActive()) countTimer_.start();
    return admission.logged;
}

void AppLog::addHostLine(const QString& kind, const QString& line) {
    if (admitHostLine(kind, line)) append(LogLevel::info, line);
}

void AppLog::addHostLineInBatch(const QString& kind, const QString& line, LogLevel level) {
    if (!admitHostLine(kind, line)) return;
    // The entry is stamped on arrival, not when the batch joins the list.
    batch_.append(LogEntry{Support::Uuid::random(), now_(), level, line});
    if (!batchTimer_.isActive()) batchTimer_.start();
}

void AppLog::logHeldBackCounts() {
    countTimer_.stop();
    for (const QString& count : repeats_.takeCounts()) append(LogLevel::warning, count);
}

// Keeps the kind that was set before, so guards can nest: when an inner guard ends, the outer
// line's kind applies again.
AppLog::HostLineInHand::HostLineInHand(AppLog& log, const QString& kind)
    : log_(log), before_(std::exchange(log.hostLineKind_, kind)) {}

AppLog::HostLineInHand::~HostLineInHand() { log_.hostLineKind_ = std::move(before_); }

}  // namespace DidadivuApp
