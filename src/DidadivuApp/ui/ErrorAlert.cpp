/*
 * Keeps a message box and the model's optional error message in step, in both directions. A change
 * in the model opens, updates or closes the box through followErrorMessage, and a box closed by
 * the user clears the message in the model. The following_ flag tells these two directions apart.
 */
#include "DidadivuApp/ui/ErrorAlert.h"

#include <QEvent>
#include <QPushButton>

#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/ui/AppIcons.h"

namespace DidadivuApp {

ErrorAlert::ErrorAlert(ShellModel& model, QWidget* parent) : QMessageBox(parent), model_(model) {
    setObjectName(QStringLiteral("ErrorAlert"));
    setIcon(QMessageBox::Warning);
    setWindowIcon(appIcon());
    setTextFormat(Qt::PlainText);
    setStandardButtons(QMessageBox::Ok);
    retranslate();
    connect(this, &QDialog::finished, this, [this] {
        if (!following_ && model_.errorMessage()) {
            model_.setErrorMessage(std::nullopt);
        }
    });
    connect(&model_, &ShellModel::errorMessageChanged, this, &ErrorAlert::followErrorMessage);
    // Picks up a message that was set before this box existed, for which no signal will come.
    followErrorMessage(model_.errorMessage());
}

void ErrorAlert::retranslate() {
    setWindowTitle(tr("Didadivu"));
    if (QAbstractButton* ok = button(QMessageBox::Ok)) {
        ok->setText(tr("OK"));
    }
}

void ErrorAlert::followErrorMessage(const std::optional<QString>& message) {
    following_ = true;
    if (message) {
        setText(*message);
        // A message that arrives while the box is open only replaces its text.
        if (!isVisible()) {
            open();
        }
    } else if (isVisible()) {
        // done emits finished before it returns, so following_ must still be set here; the handler
        // then leaves the model alone.
        done(QMessageBox::Ok);
    }
    following_ = false;
}

void ErrorAlert::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QMessageBox::changeEvent(event);
}

}  // namespace DidadivuApp
