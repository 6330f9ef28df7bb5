/*
 * Holds the shared pieces of the tab pages: re-reading texts on a language change, a text view
 * that sets its own height, clipboard access, and fonts and colours. The style helpers derive
 * fonts and secondary colours from a reference widget, so they follow its font and palette at the
 * time of the call. They return values and do not track later changes.
 */
#include "DidadivuApp/ui/TabWidgetSupport.h"

#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace DidadivuApp {

void RefreshingWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) refresh();
    QWidget::changeEvent(event);
}

WrappingTextView::WrappingTextView(int maxLines, QWidget* parent) : QTextEdit(parent), maxLines_(maxLines) {
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no scroll bars and a fixed vertical policy, the widget's height must follow the text;
    // fitHeight() sees to that.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(0);
}

void WrappingTextView::setText(const QString& text) {
    // Setting the same text again would drop the user's selection, which matters when a refresh
    // repeats an unchanged value.
    if (toPlainText() == text) return;
    setPlainText(text);
    fitHeight();
}

// Both hints report the current height, which fitHeight() has fixed, so a layout decides just the
// width.
QSize WrappingTextView::sizeHint() const { return {200, height()}; }
QSize WrappingTextView::minimumSizeHint() const { return {40, height()}; }

void WrappingTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fitHeight();
}

void WrappingTextView::fitHeight() {
    // The document must be wrapped at the present width before its height is read.
    document()->setTextWidth(viewport()->width());
    const int lineHeight = fontMetrics().lineSpacing();
    int wanted = static_cast<int>(std::ceil(document()->size().height()));
    // With a limit of 3 lines of 16 pixels, a text 80 high is cut to 48. The next step keeps one
    // line for empty text.
    if (maxLines_ > 0) wanted = std::min(wanted, maxLines_ * lineHeight);
    wanted = std::max(wanted, lineHeight);
    // A new height causes another resizeEvent(), which calls this method again; the comparison
    // ends that cycle once the height is right.
    if (height() != wanted) setFixedHeight(wanted);
}

CopyTextFunction systemClipboardCopy() {
    return [](const QString& text) {
        if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(text);
        }
    };
}

namespace TabStyle {

// Scales relative to the reference, so a 10 point widget font gives 11 points here.
QFont headline(const QWidget* reference) {
    QFont font = reference->font();
    font.setPointSizeF(font.pointSizeF() * 1.1);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont title(const QWidget* reference, qreal scale) {
    QFont font = reference->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont caption(const QWidget* reference) {
    QFont font = reference->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QFont caption2(const QWidget* reference) {
    QFont font = reference->font();
    font.setPointSizeF(font.pointSizeF() * 0.78);
    return font;
}

QFont monospaced(const QWidget* reference, qreal scale) {
    // The family comes from the system's fixed-width font, but the size comes from the reference,
    // so the text matches its neighbours.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(reference->font().pointSizeF() * scale);
    return font;
}

QColor secondaryText(const QWidget* reference) {
    QColor color = reference->palette().color(QPalette::WindowText);
    // Lowering the alpha of the normal text colour keeps the result readable on both light and
    // dark palettes.
    color.setAlphaF(0.65f);
    return color;
}

QColor tertiaryText(const QWidget* reference) {
    QColor color = reference->palette().color(QPalette::WindowText);
    color.setAlphaF(0.45f);
    return color;
}

QColor blue() { return QColor(0x0a, 0x84, 0xff); }
QColor green() { return QColor(0x28, 0xa7, 0x45); }
QColor orange() { return QColor(0xff, 0x95, 0x00); }
QColor red() { return QColor(0xff, 0x3b, 0x30); }
QColor purple() { return QColor(0xaf, 0x52, 0xde); }

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
    // Labels, text views and buttons read their text colour from different palette roles, so all
    // three are set. These roles then stop following the parent's palette.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

}  // namespace TabStyle

}  // namespace DidadivuApp
