#pragma once

#include <QList>

#include "DidadivuApp/control/diagnostics/HostPerformanceSummary.h"
#include "DidadivuApp/control/view/StatsFormatting.h"
#include "DidadivuApp/ui/TabWidgetSupport.h"

class QPushButton;

namespace DidadivuApp {
class ShrinkToFitLabel;
}

namespace DidadivuApp {

class HostController;

// One tile: the value over its title, both verbatim.
class StatCard : public QWidget {
    Q_OBJECT

public:
    explicit StatCard(QWidget* parent = nullptr);
    void setTile(const View::StatTile& tile);
    QString valueText() const;
    QString titleText() const;
    ShrinkToFitLabel* valueLabel() const { return value_; }

private:
    ShrinkToFitLabel* value_;
    QLabel* title_;
};

// The seven live tiles, four in the first row and three in the second.
class StatsGrid : public RefreshingWidget {
    Q_OBJECT

public:
    explicit StatsGrid(HostController* controller, QWidget* parent = nullptr);
    void refresh() override;
    const QList<StatCard*>& cards() const { return cards_; }

private:
    HostController* controller_;
    QList<StatCard*> cards_;
};

// The last finished session's averages and extremes.
class SessionSummaryCard : public RefreshingWidget {
    Q_OBJECT

public:
    explicit SessionSummaryCard(QWidget* parent = nullptr);
    void setSummary(const Diagnostics::HostPerformanceSummary& summary);
    void refresh() override;

private:
    Diagnostics::HostPerformanceSummary summary_;
    QLabel* heading_;
    QLabel* duration_;
    QList<QLabel*> titles_;
    QList<QLabel*> values_;
    QList<QLabel*> peaks_;
};

// The host certificate's fingerprint and "Rotate".
class CertificateCard : public RefreshingWidget {
    Q_OBJECT

public:
    explicit CertificateCard(HostController* controller, QWidget* parent = nullptr);
    void refresh() override;
    QPushButton* rotateButton() const { return rotate_; }

private:
    HostController* controller_;
    QLabel* heading_;
    QPushButton* rotate_;
    WrappingTextView* fingerprint_;
    QLabel* none_;
};

}  // namespace DidadivuApp
