#pragma once

#include <QFrame>

class QLabel;
class QVBoxLayout;

namespace DidadivuApp {

// The rounded panel every block of the tabs sits in: the content padded on all
// edges, the card as wide as its container with the content at the leading
// edge, the window's background colour, 12-pixel corners and a thin
// separator-coloured outline.
class Card : public QFrame {
    Q_OBJECT

public:
    static constexpr int defaultPadding = 16;
    static constexpr qreal cornerRadius = 12.0;
    static constexpr qreal outlineWidth = 0.5;

    explicit Card(QWidget* content = nullptr, int padding = defaultPadding, QWidget* parent = nullptr);

    int padding() const { return padding_; }
    QWidget* content() const { return content_; }
    // Replaces the content (the old one is deleted).
    void setContent(QWidget* content);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int padding_;
    QWidget* content_ = nullptr;
    QVBoxLayout* layout_;
};

// The header row of a card's content: the heading in the headline font of
// `reference` at the leading edge and `trailing` (a button or a note) at the
// trailing edge, added to `column`. Returns the heading.
QLabel* addCardHeader(QVBoxLayout* column, QWidget* trailing, const QWidget* reference);

}  // namespace DidadivuApp
