#include "DidadivuApp/control/diagnostics/SystemLogSink.h"

#include <syslog.h>

#include <mutex>

namespace DidadivuApp::Diagnostics {

void SyslogSink::write(Severity severity, const std::string& line) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("Didadivu", LOG_PID, LOG_USER); });
    // The text goes in as an argument, never as the format.
    syslog(severity == Severity::warning ? LOG_WARNING : LOG_INFO, "%s", line.c_str());
}

}  // namespace DidadivuApp::Diagnostics
