#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QTextEdit>
#include <QWidget>
#include <functional>

namespace DidadivuApp {

// A widget of the tabs whose every text is set in refresh(): from the
// controller's values and through tr(). A language switch (LanguageChange)
// and the controller's change signals both call refresh(), so texts built
// from values are rebuilt in the new language too.
class RefreshingWidget : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    virtual void refresh() = 0;

protected:
    void changeEvent(QEvent* event) override;
};

// Selectable plain text that wraps anywhere (fingerprints have no spaces),
// as tall as its text up to `maxLines` (0: no limit).
class WrappingTextView : public QTextEdit {
    Q_OBJECT

public:
    explicit WrappingTextView(int maxLines = 0, QWidget* parent = nullptr);
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    int maxLines_;
};

// Puts plain text on the clipboard; tests pass their own.
using CopyTextFunction = std::function<void(const QString&)>;
CopyTextFunction systemClipboardCopy();

namespace TabStyle {
QFont headline(const QWidget* reference);
QFont title(const QWidget* reference, qreal scale);
QFont caption(const QWidget* reference);
QFont caption2(const QWidget* reference);
QFont monospaced(const QWidget* reference, qreal scale);
QColor secondaryText(const QWidget* reference);
QColor tertiaryText(const QWidget* reference);
QColor blue();
QColor green();
QColor orange();
QColor red();
QColor purple();

// A label that never interprets its text as rich text.
QLabel* plainLabel(QWidget* parent = nullptr);
void setTextColor(QWidget* widget, const QColor& color);
}  // namespace TabStyle

}  // namespace DidadivuApp
