#pragma once

#include <functional>

#include <QPointer>
#include <QScrollArea>

#include "DidadivuApp/ui/TabWidgetSupport.h"

class QPushButton;
class QVBoxLayout;

namespace DidadivuApp {

class HostController;
class ShellModel;
class StatsGrid;
class SessionSummaryCard;
class CertificateCard;
class RecentLogsCard;

// Listening state, port and the Start/Stop button.
class StatusCard : public RefreshingWidget {
    Q_OBJECT

public:
    // `listenerButton` is placed at the trailing edge (may be null).
    StatusCard(HostController* controller, QWidget* listenerButton, QWidget* parent = nullptr);
    void refresh() override;

    QString titleText() const;
    QString subtitleText() const;

private:
    HostController* controller_;
    QWidget* mark_;
    QWidget* markDot_;
    QLabel* title_;
    QLabel* subtitle_;
};

// One "label value" row of the pairing card; both shown verbatim.
class PairingInfoRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int labelWidth = 58;
    explicit PairingInfoRow(const QString& label, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QLabel* valueLabel() const { return value_; }

private:
    QLabel* label_;
    QLabel* value_;
};

// The pairing QR code with the host details it carries and "Copy Payload".
class PairingQRCodeCard : public RefreshingWidget {
    Q_OBJECT

public:
    static constexpr int imageSide = 240;

    PairingQRCodeCard(HostController* controller, CopyTextFunction copyText, QWidget* parent = nullptr);
    void refresh() override;

    bool showsCode() const;
    QLabel* imageLabel() const { return image_; }
    QPushButton* copyPayloadButton() const { return copyPayload_; }
    QLabel* addressLabel() const { return address_; }

    // The code scaled to the frame without smoothing, so modules stay sharp.
    static QPixmap framedCode(const QImage& code);

private:
    HostController* controller_;
    CopyTextFunction copyText_;
    QLabel* heading_;
    QLabel* address_;
    QWidget* codeBranch_;
    QWidget* hintBranch_;
    QLabel* hint_;
    QLabel* image_;
    qint64 imageKey_ = 0;
    PairingInfoRow* nameRow_;
    PairingInfoRow* hostRow_;
    PairingInfoRow* portRow_;
    PairingInfoRow* protocolRow_;
    WrappingTextView* fingerprint_;
    QPushButton* copyPayload_;
};

// The first tab: one scrolling column of the status, pairing, statistics,
// last-session, certificate and recent-logs cards.
class OverviewTab : public QScrollArea {
    Q_OBJECT

public:
    // `shell` gives the Start/Stop button (none without it); `selectTab`
    // switches the window's tab ("View All").
    OverviewTab(HostController* controller, ShellModel* shell, std::function<void(int)> selectTab,
                CopyTextFunction copyText = systemClipboardCopy(), QWidget* parent = nullptr);

    StatusCard* statusCard() const { return status_; }
    PairingQRCodeCard* pairingCard() const { return pairing_; }
    StatsGrid* statsGrid() const { return stats_; }
    SessionSummaryCard* sessionSummaryCard() const { return summary_; }
    CertificateCard* certificateCard() const { return certificate_; }
    RecentLogsCard* recentLogsCard() const { return recentLogs_; }

private:
    void refreshSummary();

    HostController* controller_;
    StatusCard* status_;
    PairingQRCodeCard* pairing_;
    StatsGrid* stats_;
    SessionSummaryCard* summary_;
    CertificateCard* certificate_;
    RecentLogsCard* recentLogs_;
};

}  // namespace DidadivuApp
