#pragma once

#include <QDialog>
#include <chrono>
#include <memory>
#include <optional>

#include "DidadivuApp/control/trust/PairingRequest.h"

class QLabel;
class QPushButton;

namespace DidadivuApp {

class ShellModel;
namespace Trust {
class PairingTimer;
}

// Asks the user to approve or reject one pairing request. An alert belongs to
// the request it was made for: it closes when the model's pending request is
// no longer that one (answered, timed out, replaced, its connection gone) and
// never takes on another request's content; a newer request gets a new alert.
// It never blocks in a nested event loop.
//
// Only a deliberate act of the user answers:
// - it is shown without activation: keys typed in another window stay there;
// - "Approve" is disabled until the alert has been on screen, unchanged, for
//   `armingDelay`; showing it again or changing its texts starts that anew;
// - the keyboard reaches neither button until the user pressed a mouse button
//   inside the armed alert. Focus the window manager hands over (the window
//   in use closed, a click on the frame) and a press before arming do not
//   count: keys meant for another window never answer. Even then there is no
//   default button, Return and Enter do nothing, focus starts on "Reject",
//   and Escape is ignored.
// "Reject" and closing the window act at once. Closing the window without a
// decision drops the request on this side; the host's own wait then ends it.
// An alert that follows another one closely says that a different
// connection is asking now, so an answer meant for the one before is not
// given to it unawares.
class PairingAlert : public QDialog {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds armingDelay{1000};

    // `armingTimer` null uses a Qt timer. `followsAnother` adds the line that
    // a different connection is now asking. The alert is not shown yet.
    PairingAlert(ShellModel& model, Trust::PairingRequest request, QWidget* parent = nullptr,
                 std::unique_ptr<Trust::PairingTimer> armingTimer = nullptr, bool followsAnother = false);
    ~PairingAlert() override;

    // The request this alert was made for.
    const Trust::PairingRequest& request() const { return request_; }
    // That request while this alert may still answer it; none once it was
    // answered, dropped or closed.
    std::optional<Trust::PairingRequest> shownRequest() const { return shownRequest_; }
    // The message as shown (device name and fingerprint as plain text).
    QString messageText() const;
    // The line that a different connection is now asking; empty when this
    // alert follows none.
    QString followUpText() const;
    QPushButton* approveButton() const { return approveButton_; }
    QPushButton* rejectButton() const { return rejectButton_; }
    // "Approve" is enabled.
    bool isArmed() const { return armed_; }
    // The user pressed a mouse button inside the armed alert: keys reach
    // its buttons from now on.
    bool acceptsKeys() const { return userFocused_; }

    // The message for one request.
    static QString messageFor(const Trust::PairingRequest& request);

public slots:
    // Closing without a decision (window close button).
    void reject() override;

signals:
    void armedChanged(bool armed);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followPendingRequest(const std::optional<Trust::PairingRequest>& request);
    void decide(bool approve);
    void retranslate();
    void closeQuietly();
    void startArming();
    void setArmed(bool armed);
    void userPressed();
    void refreshApproveFocus();

    ShellModel& model_;
    const Trust::PairingRequest request_;
    std::optional<Trust::PairingRequest> shownRequest_;
    std::unique_ptr<Trust::PairingTimer> armingTimer_;
    const bool followsAnother_;
    bool armed_ = false;
    bool userFocused_ = false;
    QLabel* titleLabel_;
    QLabel* followUpLabel_;
    QLabel* messageLabel_;
    QPushButton* approveButton_;
    QPushButton* rejectButton_;
};

}  // namespace DidadivuApp
