#pragma once

#include <QCache>
#include <QList>
#include <QTextLayout>

#include <QStringList>
#include <QStyledItemDelegate>
#include <memory>

class QTreeView;

namespace DidadivuApp {

// Draws the log list's cells: the message in at most two lines (the text
// wraps at the column's width and at its own line breaks, and what does not
// fit ends the second line with an ellipsis), the other columns' short texts
// on one line. A row is as tall as the lines its message shows.
class LogMessageDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int maxLines = 2;

    // `view` is the list whose column widths the lines follow; it owns the
    // delegate. `messageColumn` is the column that wraps.
    LogMessageDelegate(QTreeView* view, int messageColumn);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The lines `message` shows in `font` within `width` pixels.
    static QStringList shownLines(const QString& message, const QFont& font, int width);

private:
    int textWidth(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    int horizontalMargin(const QStyleOptionViewItem& option) const;

    // A cell's shown lines and, once the cell is drawn, the same lines laid
    // out for drawing: repainting a list whose rows moved draws the same texts
    // again, while rows only measured (for the scroll range) are never drawn.
    struct Lines {
        QStringList texts;
        QList<std::shared_ptr<QTextLayout>> drawn;
    };
    // The lines of recently drawn cells by column kind, width and text: a
    // row's height and its painting ask for the same lines.
    Lines& cachedLines(const QString& text, const QFont& font, int width, bool wraps) const;

    Lines& cellLines(const QStyleOptionViewItem& option, const QModelIndex& index, int width) const;

    QTreeView* view_;
    int messageColumn_;
    struct Key {
        bool wraps;
        int width;
        QString text;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.wraps, key.width, key.text); }
    mutable QCache<Key, Lines> lines_{4096};
};

}  // namespace DidadivuApp
