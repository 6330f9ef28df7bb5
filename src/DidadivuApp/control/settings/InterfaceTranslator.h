#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QTranslator>
#include <memory>

namespace DidadivuApp::Settings {

// Installs the application's translation (embedded under ":/i18n") and Qt's
// own strings for the chosen interface language. Apply it before the first
// window is built; applying again swaps the translators, and Qt sends every
// widget a LanguageChange event.
class InterfaceTranslator : public QObject {
    Q_OBJECT

public:
    explicit InterfaceTranslator(QObject* parent = nullptr);
    ~InterfaceTranslator() override;

    // `localeName`: "ko", "en", or empty for the system's language. Returns
    // whether a translation of the application was loaded (English needs none).
    bool apply(const QString& localeName);

    // The locale the last apply() chose.
    QLocale locale() const { return locale_; }

    // The locale for a stored choice: empty gives the system's locale.
    static QLocale localeFor(const QString& localeName);

signals:
    void languageChanged();

private:
    void removeTranslators();

    QLocale locale_;
    std::unique_ptr<QTranslator> appTranslator_;
    std::unique_ptr<QTranslator> qtTranslator_;
};

}  // namespace DidadivuApp::Settings
