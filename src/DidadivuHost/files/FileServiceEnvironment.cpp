/*
 * Builds the file service's environment for the user running the process: the home folder, the
 * data home and the private folders. Environment variables are read anew on each call, so later
 * changes don't reach an environment already built. Clock, sleeper and collation locale keep their
 * defaults.
 */
#include "DidadivuHost/files/FileServiceEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "DidadivuHost/files/FilePathRules.h"
#include "DidadivuSecurity/CertificateLocation.h"
#include "Support/Paths.h"

namespace DidadivuHost::Files {

FileServiceEnvironment FileServiceEnvironment::currentUser() {
    FileServiceEnvironment environment;
    environment.homePath = FilePathRules::currentUserHome();
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Unset, empty and relative values all fall back to the default below, since only an absolute
    // path is accepted.
    if (dataHome != nullptr && dataHome[0] == '/') {
        environment.dataHomePath = dataHome;
    } else {
        environment.dataHomePath = FilePathRules::standardizedPath(environment.homePath + "/.local/share");
    }
    for (const auto& folder :
         {Support::applicationSupportDirectory(), Support::logsDirectory(), Support::configDirectory()})
        environment.privateFolders.push_back(FilePathRules::standardizedPath(folder.string()));
    // A certificate folder configured elsewhere holds the host key just the same.
    const char* certificates =
        std::getenv(std::string(DidadivuSecurity::CertificateLocation::environmentVariable).c_str());
    if (certificates != nullptr && *certificates != '\0') {
        std::error_code failed;
        // Unlike the data home, a relative value counts here and is resolved against the current
        // working directory.
        const auto absolute = std::filesystem::absolute(certificates, failed);
        if (!failed) environment.privateFolders.push_back(FilePathRules::standardizedPath(absolute.string()));
    }
    return environment;
}

}  // namespace DidadivuHost::Files
