#pragma once

#include <filesystem>
#include <string>

namespace Platform {

// The computer's name for people: the pretty host name (PRETTY_HOSTNAME in
// `machineInfo`) when it is set, else the host name.
std::string computerName(const std::filesystem::path& machineInfo = "/etc/machine-info");

}  // namespace Platform
