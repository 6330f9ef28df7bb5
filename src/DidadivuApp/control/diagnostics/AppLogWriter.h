#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>

#include "Support/SerialQueue.h"

namespace DidadivuApp::Diagnostics {

// Appends the application log's lines to "app.log" on its own serial queue
// ("didadivu.log-persist"), in call order. Before each write a file larger than
// the rotation size becomes "app.log.1"; the older files move up one number
// ("app.log.1" to "app.log.2" ...) and the one numbered `keptOldFiles` is
// removed. On disk the log thus takes at most 1 + `keptOldFiles` files of at
// most `rotationSize` bytes plus one line each (about 20 MiB); other files in
// the folder are never touched. The folder is created 0700 and the file
// 0600: the log holds fingerprints, addresses and device names. File failures
// drop the line concerned and are not reported. Thread-safe.
class AppLogWriter {
public:
    static constexpr std::uintmax_t rotationSize = 2097152;
    static constexpr const char* fileName = "app.log";
    static constexpr int keptOldFiles = 9;

    // "app.log.<number>", the old file of that age (1 is the newest).
    static std::string oldFileName(int number);

    explicit AppLogWriter(std::filesystem::path folder);
    ~AppLogWriter();

    // `line` is written as it stands followed by one line feed.
    void append(const QString& line);
    // Returns once every line appended before the call is written.
    void flush();

    const std::filesystem::path& folder() const { return folder_; }

private:
    static void rotate(const std::filesystem::path& folder);
    static void write(const std::filesystem::path& folder, const QByteArray& bytes);

    std::filesystem::path folder_;
    Support::SerialQueue queue_;
};

}  // namespace DidadivuApp::Diagnostics
