/*
 * Turns the interface language into its stored text and back, and reads and writes that text in
 * the settings file. Reading is tolerant: whatever is not a known text becomes system, so callers
 * always get a usable choice. Each call opens the settings anew and keeps no state.
 */
#include "DidadivuApp/control/settings/AppLanguage.h"

#include "DidadivuApp/control/settings/AppSettings.h"

namespace DidadivuApp::Settings {

QString rawValue(AppLanguage language) {
    switch (language) {
    case AppLanguage::korean: return QStringLiteral("korean");
    case AppLanguage::english: return QStringLiteral("english");
    case AppLanguage::system: break;
    }
    return QStringLiteral("system");
}

std::optional<AppLanguage> appLanguageFromRawValue(const QString& raw) {
    // Comparing against rawValue() keeps both directions in step; the match is exact, so "Korean"
    // gives nullopt. A new language must be added to this list too.
    for (auto language : {AppLanguage::system, AppLanguage::korean, AppLanguage::english}) {
        if (rawValue(language) == raw) return language;
    }
    return std::nullopt;
}

namespace AppLanguageStore {

AppLanguage current(const QString& settingsFile) {
    const auto settings = AppSettings::open(settingsFile);
    const QVariant stored = settings->value(AppSettings::appLanguageKey);
    // INI values come back as strings; a list or anything else is not a choice.
    if (stored.typeId() != QMetaType::QString) return AppLanguage::system;
    return appLanguageFromRawValue(stored.toString()).value_or(AppLanguage::system);
}

void persist(AppLanguage language, const QString& settingsFile) {
    const auto settings = AppSettings::open(settingsFile);
    settings->setValue(AppSettings::appLanguageKey, rawValue(language));
    // Writes the choice to the file now instead of leaving it to the destructor.
    settings->sync();
}

QString translationLocaleName(AppLanguage language) {
    switch (language) {
    case AppLanguage::korean: return QStringLiteral("ko");
    case AppLanguage::english: return QStringLiteral("en");
    case AppLanguage::system: break;
    }
    return {};
}

}  // namespace AppLanguageStore
}  // namespace DidadivuApp::Settings
