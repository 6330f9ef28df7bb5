/*
 * Carries out three standard-input commands: switching verbose output, reloading the certificate
 * and checking a video configuration. The first two report their result through the printer, while
 * the check prints nothing and leaves the reporting to its caller.
 */
#include "DidadivuHost/cli/HostCommandActions.h"

#include <exception>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuSecurity/CertificateManager.h"
#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/HostCertificate.h"

namespace DidadivuHost::CLI::HostCommandActions {

namespace HostEvents = DidadivuDiagnostics::HostEvents;
namespace HostCommands = DidadivuDiagnostics::HostCommands;

void setVerbose(bool enabled, DidadivuDiagnostics::CLIVerboseState& verboseState,
                const std::function<void(bool)>& setTransportVerbose, DidadivuDiagnostics::EventLinePrinter& printer) {
    verboseState.setEnabled(enabled);
    // Calling an empty std::function would throw, so the optional setter is tested first.
    if (setTransportVerbose) setTransportVerbose(enabled);
    printer.print(HostEvents::verboseChanged(enabled));
}

void reloadCertificate(DidadivuSecurity::CertificateManager& manager, DidadivuDiagnostics::EventLinePrinter& printer) {
    std::string fingerprint;
    try {
        // Only the fingerprint is kept. The success line is printed outside the try block, so an
        // error while printing is not reported as a failed reload.
        fingerprint = manager.currentOrCreate().sha256Fingerprint();
    } catch (...) {
        printer.print(
            HostEvents::certificateReloadFailed(DidadivuSecurity::errorDescription(std::current_exception())));
        return;
    }
    printer.print(HostEvents::certificateReloaded(fingerprint));
}

std::optional<ValidVideoConfig> validateVideoConfig(const HostCommands::SetVideoConfig& c) {
    const auto codec = DidadivuMedia::videoCodecFromRawValue(c.codec);
    if (!codec) return std::nullopt;
    if (c.width < minVideoDimension || c.width > maxVideoWidth) return std::nullopt;
    if (c.height < minVideoDimension || c.height > maxVideoHeight) return std::nullopt;
    if (c.fps < 1 || c.fps > maxVideoFps) return std::nullopt;
    // Unlike the size and the frame rate, the bit rate has no upper bound here.
    if (c.bitrateBps < 1) return std::nullopt;
    return ValidVideoConfig{*codec, c.width, c.height, c.fps, c.bitrateBps};
}

}  // namespace DidadivuHost::CLI::HostCommandActions
