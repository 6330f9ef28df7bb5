#pragma once

#include <string>

namespace DidadivuApp::Diagnostics {

// Where the application's own system-log lines go (syslog on Linux).
class SystemLogSink {
public:
    enum class Severity { info, warning };
    virtual ~SystemLogSink() = default;
    virtual void write(Severity severity, const std::string& line) = 0;
};

// syslog(3) with the identity "Didadivu", facility user.
class SyslogSink final : public SystemLogSink {
public:
    void write(Severity severity, const std::string& line) override;
};

}  // namespace DidadivuApp::Diagnostics
