#pragma once

#include <QString>
#include <optional>

namespace DidadivuApp::Settings {

// The interface language, stored under "didadivu.appLanguage".
enum class AppLanguage { system, korean, english };

// "system", "korean" or "english".
QString rawValue(AppLanguage language);
std::optional<AppLanguage> appLanguageFromRawValue(const QString& raw);

namespace AppLanguageStore {
// The stored choice; a missing value, a value that is not a string and an
// unknown string all read as system.
// `settingsFile` empty: the app's settings file.
AppLanguage current(const QString& settingsFile = {});
// Stores the choice. On Linux the choice picks the Qt translation at the next
// start; there is no separate platform key to keep.
void persist(AppLanguage language, const QString& settingsFile = {});
// The locale name of the translation to load at start: "ko", "en", or empty
// for the system's language.
QString translationLocaleName(AppLanguage language);
}  // namespace AppLanguageStore

}  // namespace DidadivuApp::Settings
