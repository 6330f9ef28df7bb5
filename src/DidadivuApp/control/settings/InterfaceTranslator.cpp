/*
 * Swaps Qt's application-wide translators and the default locale for a chosen language. apply()
 * takes out the pair left by the previous call, then loads Qt's strings and the application's own
 * independently, so one can be missing without stopping the other.
 */
#include "DidadivuApp/control/settings/InterfaceTranslator.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace DidadivuApp::Settings {

InterfaceTranslator::InterfaceTranslator(QObject* parent) : QObject(parent) {}

InterfaceTranslator::~InterfaceTranslator() { removeTranslators(); }

QLocale InterfaceTranslator::localeFor(const QString& localeName) {
    return localeName.isEmpty() ? QLocale::system() : QLocale(localeName);
}

void InterfaceTranslator::removeTranslators() {
    // QCoreApplication doesn't own the translator, so it is taken out before reset() frees it.
    if (appTranslator_) {
        QCoreApplication::removeTranslator(appTranslator_.get());
        appTranslator_.reset();
    }
    if (qtTranslator_) {
        QCoreApplication::removeTranslator(qtTranslator_.get());
        qtTranslator_.reset();
    }
}

bool InterfaceTranslator::apply(const QString& localeName) {
    removeTranslators();
    locale_ = localeFor(localeName);
    QLocale::setDefault(locale_);

    auto qtTranslator = std::make_unique<QTranslator>();
    if (qtTranslator->load(locale_, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qtTranslator.get());
        qtTranslator_ = std::move(qtTranslator);
    }
    // Installed after Qt's translator because the latest installed is searched first.
    auto appTranslator = std::make_unique<QTranslator>();
    bool loaded = false;
    if (appTranslator->load(locale_, QStringLiteral("didadivu"), QStringLiteral("_"), QStringLiteral(":/i18n"))) {
        QCoreApplication::installTranslator(appTranslator.get());
        appTranslator_ = std::move(appTranslator);
        loaded = true;
    }
    // Emitted even when nothing was loaded, since the locale and the earlier translators have
    // changed anyway.
    emit languageChanged();
    return loaded;
}

}  // namespace DidadivuApp::Settings
