#pragma once

#include <functional>
#include <optional>
#include <string>

#include "DidadivuDiagnostics/CLIVerboseState.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/HostCommands.h"
#include "DidadivuMedia/VideoCodec.h"

namespace DidadivuSecurity {
class CertificateManager;
}

// The work behind the simple standard-input commands, for the session to call.
namespace DidadivuHost::CLI::HostCommandActions {

// setVerbose: sets the switch, then the transport's verbose diagnostics
// (`setTransportVerbose`, may be empty), then writes "didadivu_verbose_changed"
// (also when nothing changed).
void setVerbose(bool enabled, DidadivuDiagnostics::CLIVerboseState& verboseState,
                const std::function<void(bool)>& setTransportVerbose, DidadivuDiagnostics::EventLinePrinter& printer);

// reloadCertificate: reads the certificate again through `manager` and reports
// its fingerprint ("didadivu_certificate_reloaded"), or the failure
// ("didadivu_certificate_reload_failed"). The running listener is not touched.
// The manager is not thread-safe: the caller runs one reload at a time.
void reloadCertificate(DidadivuSecurity::CertificateManager& manager, DidadivuDiagnostics::EventLinePrinter& printer);

// A setVideoConfig command that passed the bounds.
struct ValidVideoConfig {
    DidadivuMedia::VideoCodec codec = DidadivuMedia::VideoCodec::h264;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    std::int64_t bitrateBps = 0;
    friend bool operator==(const ValidVideoConfig&, const ValidVideoConfig&) = default;
};
inline constexpr std::int64_t minVideoDimension = 2;
inline constexpr std::int64_t maxVideoWidth = 7680;
inline constexpr std::int64_t maxVideoHeight = 4320;
inline constexpr std::int64_t maxVideoFps = 120;

// Width 2...7680, height 2...4320, frame rate 1...120, bit rate at least 1 and
// the codec exactly "h264" or "hevc"; anything else gives nothing (the session
// then writes "didadivu_video_config_change_failed").
std::optional<ValidVideoConfig> validateVideoConfig(const DidadivuDiagnostics::HostCommands::SetVideoConfig& command);

}  // namespace DidadivuHost::CLI::HostCommandActions
