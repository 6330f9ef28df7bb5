/*
 * Cuts a byte stream that arrives in arbitrary pieces into lines. pending_ carries an unfinished
 * line from one append() to the next, and discarding_ marks that the rest of an oversize line is
 * still to come.
 */
#include "DidadivuApp/control/host/HostOutputLineBuffer.h"

#include <string_view>

#include "Support/Utf8.h"

namespace DidadivuApp::Host {

void HostOutputLineBuffer::takeLine(const QByteArray& line, Result& result) const {
    // Checked on the whole line, because a multi-byte character may be split between two pieces.
    if (!Support::isValidUtf8(std::string_view(line.constData(), static_cast<std::size_t>(line.size())))) return;
    const QString text = QString::fromUtf8(line).trimmed();
    if (!text.isEmpty()) result.lines.append(text);
}

HostOutputLineBuffer::Result HostOutputLineBuffer::append(const QByteArray& bytes) {
    Result result;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype feed = bytes.indexOf('\n', start);
        const qsizetype end = feed < 0 ? bytes.size() : feed;
        if (discarding_) {
            if (feed >= 0) discarding_ = false;
        } else if (pending_.size() + (end - start) > maximumLineBytes_) {
            pending_.clear();
            ++result.oversizeLinesDropped;
            // Without a line feed the tail is skipped in later calls, and the line is counted
            // once.
            discarding_ = feed < 0;
        } else {
            pending_.append(bytes.constData() + start, end - start);
            if (feed >= 0) {
                takeLine(pending_, result);
                pending_.clear();
            }
        }
        if (feed < 0) break;
        start = feed + 1;
    }
    return result;
}

HostOutputLineBuffer::Result HostOutputLineBuffer::finish() {
    Result result;
    if (!discarding_ && !pending_.isEmpty()) takeLine(pending_, result);
    pending_.clear();
    discarding_ = false;
    return result;
}

}  // namespace DidadivuApp::Host
