#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Ghostpane/Console.h"

namespace Ghostpane {

// The identifiers in decimal, joined by line feeds, no final line feed.
std::string stateFileText(const std::vector<std::uint32_t>& ids);

// Replaces the state file atomically when a path is given; a failure is
// logged on the console and the run goes on.
void writeStateFile(Console& console, const std::optional<std::string>& path, const std::vector<std::uint32_t>& ids);

}  // namespace Ghostpane
