#pragma once

#include <QFont>
#include <QLabel>

namespace DidadivuApp {

// A one-line label whose text shrinks to fit its width, down to
// `minimumScale` of its font size, and is cut with an ellipsis only when even
// that is too wide.
class ShrinkToFitLabel : public QLabel {
    Q_OBJECT

public:
    static constexpr qreal minimumScale = 0.7;

    struct Fit {
        QFont font;
        QString text;
    };
    // The font and text that show `text` within `width` pixels.
    static Fit fit(const QString& text, const QFont& font, int width);

    explicit ShrinkToFitLabel(QWidget* parent = nullptr);
    // What the label draws at its current width.
    Fit shownFit() const;
    // Any width down to the shrunken text's: the text adapts.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace DidadivuApp
