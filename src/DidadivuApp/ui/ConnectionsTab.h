#pragma once

#include <QList>

#include "DidadivuApp/ui/TabWidgetSupport.h"

namespace DidadivuApp {

class HostController;

// The current connection's figures as large numbers in three cards.
class ConnectionsTab : public RefreshingWidget {
    Q_OBJECT

public:
    explicit ConnectionsTab(HostController* controller, QWidget* parent = nullptr);
    void refresh() override;
    // The value and label texts of every item, card by card.
    QList<QPair<QString, QString>> shownItems() const;

private:
    HostController* controller_;
    QLabel* heading_;
    QList<QList<QPair<QLabel*, QLabel*>>> items_;  // value, label
};

}  // namespace DidadivuApp
