/*
 * Gathers the current user's folders: the home, the data folder, and the standardized application
 * support and log folders, listed as private.
 */
#include "DidadivuHost/FileServiceEnvironment.h"

#include <cstdlib>

#include "DidadivuHost/FilePathRules.h"
#include "Support/Paths.h"

namespace DidadivuHost {

FileServiceEnvironment FileServiceEnvironment::currentUser() {
    FileServiceEnvironment environment;
    environment.homePath = FilePathRules::currentUserHome();
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; when unset, empty or relative, it gives way to
    // .local/share under the home folder.
    if (dataHome != nullptr && dataHome[0] == '/') {
        environment.dataHomePath = dataHome;
    } else {
        environment.dataHomePath = FilePathRules::standardizedPath(environment.homePath + "/.local/share");
    }
    for (const auto& folder : {Support::applicationSupportDirectory(), Support::logsDirectory()})
        environment.privateFolders.push_back(FilePathRules::standardizedPath(folder.string()));
    return environment;
}

}  // namespace DidadivuHost
