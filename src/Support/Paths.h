#pragma once

#include <filesystem>

namespace Support {

// $HOME, else the passwd entry of the current user.
std::filesystem::path homeDirectory();
// $XDG_CONFIG_HOME/Didadivu (default ~/.config/Didadivu): the desktop
// application's settings file.
std::filesystem::path configDirectory();
// $XDG_DATA_HOME/Didadivu (default ~/.local/share/Didadivu): certificate files
// and trusted_devices.json.
std::filesystem::path applicationSupportDirectory();
// $XDG_STATE_HOME/Didadivu (default ~/.local/state/Didadivu).
std::filesystem::path logsDirectory();
// $TMPDIR, else /tmp.
std::filesystem::path temporaryDirectory();

}  // namespace Support
