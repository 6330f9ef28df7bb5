/*
 * Draws one line of text in the largest font, between full size and the minimum scale, that fits
 * the label. The static fit() does the measuring; shownFit() feeds it the label's current text,
 * font and inner width, and each paint computes it anew, so nothing is cached that could go stale.
 */
#include "DidadivuApp/ui/ShrinkToFitLabel.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace DidadivuApp {

namespace {

// A QFont has either a point size or a pixel size and reports -1 for the other, so the one in use
// is scaled. Pixel sizes are cut to whole numbers but stay at least 1.
QFont scaled(const QFont& font, qreal scale) {
    QFont result = font;
    if (font.pointSizeF() > 0) {
        result.setPointSizeF(font.pointSizeF() * scale);
    } else if (font.pixelSize() > 0) {
        result.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * scale)));
    }
    return result;
}

}  // namespace

ShrinkToFitLabel::Fit ShrinkToFitLabel::fit(const QString& text, const QFont& font, int width) {
    const qreal full = QFontMetricsF(font).horizontalAdvance(text);
    if (full <= width) return {font, text};
    // Glyph widths do not scale exactly with the size: step down until it fits.
    qreal scale = std::max(minimumScale, width / full);
    QFont smaller = scaled(font, scale);
    while (QFontMetricsF(smaller).horizontalAdvance(text) > width && scale > minimumScale) {
        scale = std::max(minimumScale, scale - 0.02);
        smaller = scaled(font, scale);
    }
    const QFontMetricsF metrics(smaller);
    if (metrics.horizontalAdvance(text) <= width) return {smaller, text};
    return {smaller, metrics.elidedText(text, Qt::ElideRight, width)};
}

ShrinkToFitLabel::ShrinkToFitLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

ShrinkToFitLabel::Fit ShrinkToFitLabel::shownFit() const { return fit(text(), font(), contentsRect().width()); }

QSize ShrinkToFitLabel::minimumSizeHint() const {
    const QSize hint = QLabel::minimumSizeHint();
    // QLabel's own hint is the full text width, which would keep a layout from ever making the
    // label narrow enough to shrink its text.
    return {std::min(hint.width(), QFontMetrics(font()).averageCharWidth() * 2), hint.height()};
}

void ShrinkToFitLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Fit shown = shownFit();
    // The font is set on the painter alone. Calling setFont() on the label would change the full
    // size that the next fit starts from.
    painter.setFont(shown.font);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shown.text);
}

}  // namespace DidadivuApp
