#pragma once

#include <QPushButton>
#include <QSize>

namespace DidadivuApp {

class ShellModel;

// The Start/Stop button of the host service: "Start" with a play symbol on
// green while stopped, "Stop" with a stop symbol on red while listening. It
// keeps no state: a click reads isListening at that moment.
class ListenerButton : public QPushButton {
    Q_OBJECT

public:
    enum class ButtonSize { normal, large };

    explicit ListenerButton(ShellModel& model, ButtonSize size = ButtonSize::normal, QWidget* parent = nullptr);

    ButtonSize buttonSize() const { return size_; }
    // 78 x 28 for normal, 96 x 34 for large.
    static QSize minimumSizeFor(ButtonSize size);
    static QColor startColour();
    static QColor stopColour();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void onClicked();

    ShellModel& model_;
    ButtonSize size_;
};

}  // namespace DidadivuApp
