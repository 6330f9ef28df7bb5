/*
 * Measures and paints list cells from one shared set of lines. Both sizeHint and paint go through
 * cellLines to cachedLines, which computes the lines once for each key, with shownLines for the
 * wrapping column and a plain elide for the others. paint then adds ready text layouts to the same
 * cache entry. Row height and drawing agree only while both use the same width, so both subtract
 * the same margin from it.
 */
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
    // A list shows line breaks as line separators: both start a paragraph.
    const QString text = message.left(laidOutLength).replace(QChar::LineSeparator, QLatin1Char('\n'));
    // A column narrower than its margins gives a width of zero or less; one pixel still lets the
    // layout advance.
    width = std::max(width, 1);
    // For a first guess of how much text the shown lines hold (a guess too
    // short is grown below).
    const int minimumAdvance = QFontMetrics(font).averageCharWidth() / 4;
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
        // Only the start of a long paragraph can show: it is laid out in
        // growing pieces until a line starts after the last one that shows.
        const qsizetype room = maxLines - lines.size();
        // With two lines of room, a width of 300 and an advance of 2, this gives 2 * (300 / 2 + 1)
        // + 16 = 318 characters. The inner max keeps a very small font, whose quarter width rounds
        // to 0, from dividing by zero.
        qsizetype piece = room * (width / std::max(1, minimumAdvance) + 1) + 16;
        QStringList paragraphLines;
        bool followed = false;
        while (true) {
            const QString laidOut = paragraph.left(piece);
            paragraphLines.clear();
            followed = false;
            QTextLayout layout(laidOut, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                // This line is one more than can be shown. It is not kept, but it proves that the
                // lines before it are complete and that text follows them.
                if (paragraphLines.size() == room) {
                    followed = true;
                    break;
                }
                paragraphLines.append(laidOut.mid(line.textStart(), line.textLength()));
            }
            layout.endLayout();
            // Without a following line the piece may have ended too early, so a larger one is
            // tried: 318, then 1272, then 5088, which exceeds the longest possible paragraph of
            // 4096 and so ends the loop.
            if (followed || laidOut.size() == paragraph.size()) break;
            piece *= 4;
        }
        lines += paragraphLines;
        if (followed) more = true;
        // The shown lines are used up while a line break is still ahead: for "a\nb\nc" this is
        // true after "b", which then ends with the ellipsis.
        if (lines.size() == maxLines && paragraphEnd < text.size()) more = true;
        if (more) break;
        paragraphStart = paragraphEnd + 1;
    }
    // The result has at least one entry, which lines.last() below and the row's height rely on.
    if (lines.isEmpty()) lines.append(QString());
    // Spaces left where a line wrapped are removed, so the ellipsis follows the last word
    // directly.
    for (QString& line : lines) {
        while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    }
    if (more) {
        // The last line shown ends with an ellipsis, cut to fit.
        lines.last() = QFontMetrics(font).elidedText(lines.last() + QChar(0x2026), Qt::ElideRight, width);
    }
    return lines;
}

// The cache owns the entry, so the returned reference is good only until a later insertion evicts
// it. Use it before asking for other lines.
LogMessageDelegate::Lines& LogMessageDelegate::cachedLines(const QString& text, const QFont& font, int width,
                                                           bool wraps) const {
    // One character more than is laid out: a text of exactly 4096 characters and a longer one with
    // the same start differ in their ellipsis, so they need different keys.
    Key key{wraps, width, text.left(laidOutLength + 1)};
    if (Lines* known = lines_.object(key)) return *known;
    auto* lines = new Lines;
    lines->texts =
        wraps ? shownLines(text, font, width) : QStringList{QFontMetrics(font).elidedText(text, Qt::ElideRight, width)};
    lines_.insert(key, lines);
    // Each entry costs 1 by default, far below the cache's limit, so the one just inserted is
    // still there to be looked up.
    return *lines_.object(key);
}

LogMessageDelegate::Lines& LogMessageDelegate::cellLines(const QStyleOptionViewItem& option, const QModelIndex& index,
                                                         int width) const {
    return cachedLines(option.text, option.font, width, index.column() == messageColumn_);
}

int LogMessageDelegate::horizontalMargin(const QStyleOptionViewItem& option) const {
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
}

int LogMessageDelegate::textWidth(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The header is asked because the option given for a size hint need not carry the cell's real
    // rectangle.
    const int column = view_ ? view_->header()->sectionSize(index.column()) : option.rect.width();
    return column - 2 * horizontalMargin(option);
}

QSize LogMessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const int width = textWidth(opt, index);
    // The short columns show one line, whatever their text.
    const qsizetype lines = index.column() == messageColumn_ ? cellLines(opt, index, width).texts.size() : 1;
    const QFontMetrics metrics(opt.font);
    // With a line spacing of 16, a two-line message makes a row of 2 * 16 + 2 * 2 = 36 pixels.
    const int height = static_cast<int>(lines) * metrics.lineSpacing() + 2 * verticalPadding;
    return {std::max(0, width), height};
}

void LogMessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // For a cell as wide as its column this is the width used by sizeHint, so the lines are
    // normally found in the cache.
    Lines& lines = cellLines(opt, index, opt.rect.width() - 2 * horizontalMargin(opt));
    // The first painting of an entry lays out its lines; later ones reuse them. The lines are
    // already broken, so wrapping is off and each layout has a single line.
    if (lines.drawn.isEmpty()) {
        for (const QString& line : lines.texts) {
            auto layout = std::make_shared<QTextLayout>(line, opt.font);
            QTextOption oneLine;
            oneLine.setWrapMode(QTextOption::NoWrap);
            layout->setTextOption(oneLine);
            layout->setCacheEnabled(true);
            layout->beginLayout();
            layout->createLine();
            layout->endLayout();
            lines.drawn.append(std::move(layout));
        }
    }
    // With its text emptied, the style draws just the rest of the cell, such as its background,
    // and the lines go on top.
    opt.text.clear();
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const int margin = horizontalMargin(opt);
    const QRect area = opt.rect.adjusted(margin, 0, -margin, 0);
    const QFontMetrics metrics(opt.font);
    const int blockHeight = static_cast<int>(lines.drawn.size()) * metrics.lineSpacing();
    int y = area.top() + (area.height() - blockHeight) / 2;
    painter->save();
    painter->setFont(opt.font);
    // initStyleOption has put the item's own foreground into the palette's Text role, so the
    // colours set on a row also take effect here.
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    // Aligned by baseline: a line whose fallback font has an ascent of 15 where the cell's font
    // has 12 is drawn 3 pixels higher, which keeps the spacing even.
    for (const auto& line : lines.drawn) {
        // Unclipped: a clip to the line's box would cut underscores.
        line->draw(painter, QPointF(area.left(), y + metrics.ascent() - line->lineAt(0).ascent()));
        y += metrics.lineSpacing();
    }
    painter->restore();
}

}  // namespace DidadivuApp
