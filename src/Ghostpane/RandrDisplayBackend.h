#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Ghostpane/VirtualDisplayBackend.h"

namespace Ghostpane {

// Every display Ghostpane makes is named with this prefix and an index.
inline constexpr std::string_view virtualDisplayNamePrefix = "Didadivu Virtual Display ";

// Virtual displays as RandR 1.5 monitors without outputs. Each monitor is
// named by an atom ("Didadivu Virtual Display N"), which is also its
// identifier; it sits to the right of the existing monitors, and the
// framebuffer grows (within the server's maximum) to hold it. RandR monitors
// outlive the client that made them, so removeVirtualDisplays (also run by the
// destructor) deletes them and gives the framebuffer back its size.
class RandrDisplayBackend final : public VirtualDisplayBackend {
public:
    // Connects to `displayName` (nullptr: the DISPLAY of the environment).
    // Returns nothing when no X display opens or RandR 1.5 is missing.
    static std::unique_ptr<RandrDisplayBackend> open(const char* displayName = nullptr);

    ~RandrDisplayBackend() override;
    RandrDisplayBackend(const RandrDisplayBackend&) = delete;
    RandrDisplayBackend& operator=(const RandrDisplayBackend&) = delete;

    std::vector<std::string> removeStaleVirtualDisplays() override;
    std::optional<std::uint32_t> createVirtualDisplay(std::int64_t width, std::int64_t height, const std::string& name,
                                                      std::int64_t index) override;
    void removeVirtualDisplays() override;

private:
    struct Impl;
    explicit RandrDisplayBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace Ghostpane
