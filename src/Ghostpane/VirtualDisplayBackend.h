#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ghostpane {

// The system side of virtual displays. The X11 implementation makes RandR
// monitors; tests use a scripted fake.
class VirtualDisplayBackend {
public:
    virtual ~VirtualDisplayBackend() = default;

    // Removes displays that an earlier, killed run left behind; returns the
    // names of the displays removed.
    virtual std::vector<std::string> removeStaleVirtualDisplays() = 0;

    // Creates one display of width x height pixels (both at least 1) named
    // `name`; returns its non-zero identifier, or nothing when it cannot be made.
    virtual std::optional<std::uint32_t> createVirtualDisplay(std::int64_t width, std::int64_t height,
                                                              const std::string& name, std::int64_t index) = 0;

    // Removes every display this backend created and gives back the screen
    // area it took. Safe to call more than once.
    virtual void removeVirtualDisplays() = 0;
};

}  // namespace Ghostpane
