#pragma once

#include <QDialog>
#include <optional>

#include "DidadivuApp/control/PairingRequest.h"

class QLabel;
class QPushButton;

namespace DidadivuApp {

class ShellModel;

// Asks the user to approve or reject the pending pairing request. It follows
// the model: it opens when a request arrives, shows a replacing request in
// place, and closes when the request is cleared (answered, timed out or
// dropped). It never blocks in a nested event loop (open(), not exec()).
//
// Only a deliberate click (or Space on a focused button) answers: there is no
// default button, Return and Enter do nothing, keyboard focus starts on
// "Reject", and Escape is ignored. Closing the window without a decision
// drops the request on this side; the host's own wait then ends it.
class PairingAlert : public QDialog {
    Q_OBJECT

public:
    explicit PairingAlert(ShellModel& model, QWidget* parent = nullptr);

    // The request the alert presents (kept for the buttons).
    std::optional<PairingRequest> shownRequest() const { return shownRequest_; }
    // The message as shown (device name and fingerprint as plain text).
    QString messageText() const;
    QPushButton* approveButton() const { return approveButton_; }
    QPushButton* rejectButton() const { return rejectButton_; }

    // The message for one request.
    static QString messageFor(const PairingRequest& request);

public slots:
    // Closing without a decision (window close button).
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void followPendingRequest(const std::optional<PairingRequest>& request);
    void decide(bool approve);
    void retranslate();
    void closeQuietly();

    ShellModel& model_;
    std::optional<PairingRequest> shownRequest_;
    QLabel* titleLabel_;
    QLabel* messageLabel_;
    QPushButton* approveButton_;
    QPushButton* rejectButton_;
};

}  // namespace DidadivuApp
