#include <QApplication>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/QuitSignalWatcher.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Didadivu"));

    // SIGINT and SIGTERM quit like the Quit command: the controller stops the
    // host (bounded wait) when the application is about to quit.
    DidadivuApp::QuitSignalWatcher quitSignals;
    QObject::connect(&quitSignals, &DidadivuApp::QuitSignalWatcher::quitRequested, &app, &QApplication::quit);

    DidadivuApp::HostController controller;
    if (controller.autostart() && !controller.isListening()) controller.startListening();
    return app.exec();
}
