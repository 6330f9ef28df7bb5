#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

#include "DidadivuApp/control/HostControllerCollaborators.h"
#include "DidadivuApp/control/host/HostStartChecks.h"
#include "DidadivuApp/control/host/HostSupervisor.h"

namespace Platform {
class DisplaySource;
}

namespace DidadivuApp {

namespace Trust {
class TrustStore;
}

// What a HostController is made of: every member left empty is the
// application's own; tests give stand-ins.
struct HostControllerOptions {
    std::function<QDateTime()> now;  // log timestamps; empty: the system clock (UTC)
    QString version;                 // of the launch line; empty: "dev"
    // The host program; empty: HostSupervisor::executablePath().
    QString hostExecutable;
    // The run of each listening period; empty: the host program.
    Host::HostSupervisor::RunFactory hostRun;
    QString settingsFile;  // empty: AppSettings::filePath()
    // Empty: Support::logsDirectory(), made at the first line.
    QString logDirectory;
    // Empty: the host's rule (DIDADIVU_CERT_DIR, else the data folder).
    QString certificateDirectory;
    int stopTimeoutMs = 5000;  // the wait for the host's exit after SIGINT
    // The collaborators or their parts; each one left empty is the app's.
    HostControllerParts parts;
    std::shared_ptr<Trust::TrustStore> trustStore;       // null: the file's
    std::shared_ptr<Host::HostStartChecks> startChecks;  // null: X11's
    // For the pairing card; empty: the pretty name, else the host name.
    QString hostName;
    // Null: RandR on $DISPLAY, opened when first asked.
    std::shared_ptr<Platform::DisplaySource> displaySource;
};

}  // namespace DidadivuApp
