#include "DidadivuDiagnostics/LineWriter.h"

#include <string>

namespace DidadivuDiagnostics {

void LineWriter::writeLine(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    std::lock_guard lock(mutex_);
    // One fwrite per line: the stream's own lock keeps other stdio users of
    // the same stream from cutting into it as well.
    std::fwrite(whole.data(), 1, whole.size(), stream_);
    std::fflush(stream_);
}

LineWriter& LineWriter::standardOutput() {
    static LineWriter writer(stdout);
    return writer;
}

LineWriter& LineWriter::standardError() {
    static LineWriter writer(stderr);
    return writer;
}

}  // namespace DidadivuDiagnostics
