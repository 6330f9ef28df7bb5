#pragma once

#include <QObject>

namespace DidadivuApp::Settings {

// The software-update hook: whether a check for updates is possible now, and
// the check itself. "Check for Updates…" follows canCheckForUpdates.
class SoftwareUpdater : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SoftwareUpdater() override = default;

    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;

signals:
    void canCheckForUpdatesChanged(bool value);
};

// The updater of this build: Didadivu has no built-in updater (packages are
// updated by the system's package manager), so it can never check.
class UnavailableSoftwareUpdater final : public SoftwareUpdater {
    Q_OBJECT

public:
    using SoftwareUpdater::SoftwareUpdater;

    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
};

}  // namespace DidadivuApp::Settings
