#pragma once

#include <QMessageBox>
#include <optional>

namespace DidadivuApp {

class ShellModel;

// Shows the model's error message while there is one (an empty text counts).
// "OK" or any other way of closing clears the message. The message is shown
// as plain text.
class ErrorAlert : public QMessageBox {
    Q_OBJECT

public:
    explicit ErrorAlert(ShellModel& model, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void followErrorMessage(const std::optional<QString>& message);
    void retranslate();

    ShellModel& model_;
    bool following_ = false;
};

}  // namespace DidadivuApp
