#include "DidadivuApp/ui/LogMessageDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QTextLayout>
#include <QTreeView>

#include <algorithm>

namespace DidadivuApp {

namespace {

// Two lines never show more than this much of a message, however wide the
// window; longer text is laid out only this far.
constexpr qsizetype laidOutLength = 4096;
constexpr int verticalPadding = 2;

}  // namespace

LogMessageDelegate::LogMessageDelegate(QTreeView* view, int messageColumn)
    : QStyledItemDelegate(view), view_(view), messageColumn_(messageColumn) {}

QStringList LogMessageDelegate::shownLines(const QString& message, const QFont& font, int width) {
    const QString text = message.left(laidOutLength);
    width = std::max(width, 1);
    QStringList lines;
    bool more = message.size() > text.size();
    qsizetype paragraphStart = 0;
    while (paragraphStart <= text.size()) {
        qsizetype paragraphEnd = text.indexOf(QLatin1Char('\n'), paragraphStart);
        if (paragraphEnd < 0) paragraphEnd = text.size();
        if (lines.size() == maxLines) {
            more = true;
            break;
        }
        const QString paragraph = text.mid(paragraphStart, paragraphEnd - paragraphStart);
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (lines.size() == maxLines) {
                more = true;
                break;
            }
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        if (lines.size() == maxLines && paragraphEnd < text.size()) more = true;
        if (more) break;
        paragraphStart = paragraphEnd + 1;
    }
    if (lines.isEmpty()) lines.append(QString());
    for (QString& line : lines) {
        while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    }
    if (more) {
        // The last line shown ends with an ellipsis, cut to fit.
        lines.last() = QFontMetrics(font).elidedText(lines.last() + QChar(0x2026), Qt::ElideRight, width);
    }
    return lines;
}

QStringList LogMessageDelegate::cachedLines(const QString& message, const QFont& font, int width) const {
    QPair<int, QString> key(width, message.left(laidOutLength + 1));
    if (const QStringList* known = lines_.object(key)) return *known;
    QStringList lines = shownLines(message, font, width);
    lines_.insert(std::move(key), new QStringList(lines));
    return lines;
}

QStringList LogMessageDelegate::cellLines(const QStyleOptionViewItem& option, const QModelIndex& index, int width) const {
    if (index.column() != messageColumn_) return {QFontMetrics(option.font).elidedText(option.text, Qt::ElideRight, width)};
    return cachedLines(option.text, option.font, width);
}

int LogMessageDelegate::horizontalMargin(const QStyleOptionViewItem& option) const {
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
}

int LogMessageDelegate::textWidth(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int column = view_ ? view_->header()->sectionSize(index.column()) : option.rect.width();
    return column - 2 * horizontalMargin(option);
}

QSize LogMessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const auto lines = cellLines(opt, index, textWidth(opt, index));
    const QFontMetrics metrics(opt.font);
    const int height = static_cast<int>(lines.size()) * metrics.lineSpacing() + 2 * verticalPadding;
    return {std::max(0, textWidth(opt, index)), height};
}

void LogMessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStringList lines = cellLines(opt, index, opt.rect.width() - 2 * horizontalMargin(opt));
    opt.text.clear();
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const int margin = horizontalMargin(opt);
    const QRect area = opt.rect.adjusted(margin, 0, -margin, 0);
    const QFontMetrics metrics(opt.font);
    const int blockHeight = static_cast<int>(lines.size()) * metrics.lineSpacing();
    int y = area.top() + (area.height() - blockHeight) / 2;
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    for (const QString& line : lines) {
        // From the baseline: a clip to the line's box would cut underscores.
        painter->drawText(QPoint(area.left(), y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
    painter->restore();
}

}  // namespace DidadivuApp
