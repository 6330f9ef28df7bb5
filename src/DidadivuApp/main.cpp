#include <QApplication>
#include <QSystemTrayIcon>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/host/QuitSignalWatcher.h"
#include "DidadivuApp/control/settings/AppLanguage.h"
#include "DidadivuApp/control/settings/InterfaceTranslator.h"
#include "DidadivuApp/control/settings/SoftwareUpdater.h"
#include "DidadivuApp/ui/AppIcons.h"
#include "DidadivuApp/ui/AppShell.h"
#include "DidadivuApp/ui/MainWindow.h"
#include "DidadivuApp/ui/SettingsSheet.h"

using namespace DidadivuApp;
namespace AppLanguageStore = DidadivuApp::Settings::AppLanguageStore;
using DidadivuApp::Host::QuitSignalWatcher;
using DidadivuApp::Settings::AppLanguage;
using DidadivuApp::Settings::InterfaceTranslator;
using DidadivuApp::Settings::UnavailableSoftwareUpdater;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Didadivu"));
    QApplication::setApplicationVersion(QStringLiteral(DIDADIVU_APP_VERSION));
    QApplication::setWindowIcon(appIcon());

    // The interface language is chosen before the first window is built.
    InterfaceTranslator translator;
    translator.apply(AppLanguageStore::translationLocaleName(AppLanguageStore::current()));

    // SIGINT and SIGTERM quit like the Quit command: the controller stops the
    // host (bounded wait) when the application is about to quit.
    QuitSignalWatcher quitSignals;
    QObject::connect(&quitSignals, &QuitSignalWatcher::quitRequested, &app, &QApplication::quit);

    HostController::Options controllerOptions;
    controllerOptions.version = QApplication::applicationVersion();
    HostController controller(controllerOptions);
    // The controller makes and plugs in its own collaborators (pairing
    // approval, trust store, pairing QR code, private session, performance
    // log, diagnostics export).

    // A language chosen in the settings applies at once.
    QObject::connect(&controller, &HostController::appLanguageChanged, &translator,
                     [&translator](AppLanguage language) {
                         const QString localeName = AppLanguageStore::translationLocaleName(language);
                         if (InterfaceTranslator::localeFor(localeName) != translator.locale()) {
                             translator.apply(localeName);
                         }
                     });

    UnavailableSoftwareUpdater updater;
    AppShell::Options options;
    options.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    options.quit = [] { QCoreApplication::quit(); };
    AppShell shell(controller, updater, options);
    shell.mainWindow().setSettingsSheetFactory(
        [&controller](QWidget* parent) -> QDialog* { return new SettingsSheet(&controller, parent); });
    shell.start();
    return app.exec();
}
