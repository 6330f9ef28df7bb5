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
// The user's documents folder by the xdg-user-dirs rules: XDG_DOCUMENTS_DIR
// of $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), a "$HOME/..." or
// absolute path in double quotes; else ~/Documents.
std::filesystem::path documentsDirectory();
// $TMPDIR, else /tmp.
std::filesystem::path temporaryDirectory();

}  // namespace Support
