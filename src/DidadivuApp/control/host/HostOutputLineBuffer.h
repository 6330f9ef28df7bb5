#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>

namespace DidadivuApp::Host {

// Splits one output channel of the host into lines at line feeds. Each whole
// line is decoded as UTF-8 and trimmed; a line that is not valid UTF-8 or is
// empty after trimming is dropped. A line longer than the bound is dropped
// as well (its bytes are not kept) and counted, so memory stays bounded
// whatever the host writes.
class HostOutputLineBuffer {
public:
    static constexpr qsizetype defaultMaximumLineBytes = 1024 * 1024;

    explicit HostOutputLineBuffer(qsizetype maximumLineBytes = defaultMaximumLineBytes)
        : maximumLineBytes_(maximumLineBytes) {}

    struct Result {
        QStringList lines;
        // Lines dropped for their length since the last call.
        int oversizeLinesDropped = 0;
    };

    Result append(const QByteArray& bytes);
    // The end of the stream: bytes after the last line feed count as a line.
    Result finish();

private:
    void takeLine(const QByteArray& line, Result& result) const;

    qsizetype maximumLineBytes_;
    QByteArray pending_;
    bool discarding_ = false;
};

}  // namespace DidadivuApp::Host
