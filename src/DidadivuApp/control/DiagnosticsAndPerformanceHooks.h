#pragma once

#include <memory>
#include <optional>

namespace DidadivuApp {

class HostController;
namespace Diagnostics {
class HostPerformanceLogger;
struct DiagnosticsSnapshot;
struct HostPerformanceMetrics;
}  // namespace Diagnostics

// What the diagnostics file says, read from the controller now.
Diagnostics::DiagnosticsSnapshot diagnosticsSnapshot(const HostController& controller);
// A performance sample while listening (none otherwise): the host's CPU and
// memory, the stream's frame and bit rate, the connected clients.
std::optional<Diagnostics::HostPerformanceMetrics> collectPerformanceMetrics(
    const HostController& controller, const Diagnostics::HostPerformanceLogger& logger);

// Fills the controller's diagnostics and performance hooks: the export with
// its default file, a performance session per listening period sampled every
// 5 seconds, and at its end the summary (published and logged). The logger
// must outlive the controller's use of the hooks.
void installDiagnosticsAndPerformanceHooks(HostController& controller,
                                           std::shared_ptr<Diagnostics::HostPerformanceLogger> logger);

}  // namespace DidadivuApp
