#pragma once

#include <memory>

#include "DidadivuApp/control/trust/TrustedDevice.h"
#include "DidadivuApp/ui/TabWidgetSupport.h"

class QListWidget;
class QPushButton;
class QStackedWidget;

namespace DidadivuApp {

namespace Trust {
class TrustStore;
}

// "0 devices", "1 device", "2 devices" (localised).
QString deviceCountText(qsizetype count);
// "Last connected: <date>" in the current locale, or "Never connected".
QString lastConnectedText(const std::optional<QDateTime>& lastConnectedAt);

// One device: status, name, shortened fingerprint, last connection, Block or
// Unblock, and the trash button; the same two actions in its context menu.
class TrustedDeviceRow : public RefreshingWidget {
    Q_OBJECT

public:
    TrustedDeviceRow(const Trust::TrustedDevice& device, Trust::TrustStore* store, QWidget* parent = nullptr);
    void refresh() override;
    QPushButton* blockButton() const { return block_; }
    QPushButton* removeButton() const { return remove_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* fingerprintLabel() const { return fingerprint_; }
    QLabel* lastConnectedLabel() const { return lastConnected_; }
    // The context menu's actions, built in the current language.
    QList<QAction*> contextActions();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void toggleBlocked();
    void removeDevice();

    Trust::TrustedDevice device_;
    Trust::TrustStore* store_;
    QLabel* status_;
    QLabel* name_;
    QLabel* fingerprint_;
    QLabel* lastConnected_;
    QPushButton* block_;
    QPushButton* remove_;
};

// The paired devices, most recently connected first.
class TrustedDevicesTab : public RefreshingWidget {
    Q_OBJECT

public:
    explicit TrustedDevicesTab(std::shared_ptr<Trust::TrustStore> store, QWidget* parent = nullptr);
    void refresh() override;
    QLabel* countLabel() const { return count_; }
    bool showsEmptyState() const;
    QList<TrustedDeviceRow*> rows() const;
    QListWidget* list() const { return list_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    // Gives every row the list's width and the height its texts need there.
    void fitRows();

    std::shared_ptr<Trust::TrustStore> store_;
    QLabel* heading_;
    QLabel* count_;
    QStackedWidget* stack_;
    QLabel* emptyTitle_;
    QLabel* emptyDetail_;
    QListWidget* list_;
};

}  // namespace DidadivuApp
