/*
 * Turns display identifiers into text and replaces the state file with it, reporting failures on
 * the console instead of passing them on.
 */
#include "Ghostpane/StateFile.h"

#include <system_error>

#include "Support/AtomicFile.h"

namespace Ghostpane {

std::string stateFileText(const std::vector<std::uint32_t>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Identifiers 7 and 9 give "7", a line feed and "9"; an empty list gives empty text, which
        // is still written.
        if (i > 0) text.push_back('\n');
        text += std::to_string(ids[i]);
    }
    return text;
}

void writeStateFile(Console& console, const std::optional<std::string>& path, const std::vector<std::uint32_t>& ids) {
    if (!path) return;
    try {
        Support::atomicReplaceFile(*path, std::string_view(stateFileText(ids)), 0644);
    } catch (const std::system_error& error) {
        console.logError("Ghostpane: failed to write state file: " + error.code().message());
    } catch (const std::exception& error) {
        console.logError(std::string("Ghostpane: failed to write state file: ") + error.what());
    }
}

}  // namespace Ghostpane
