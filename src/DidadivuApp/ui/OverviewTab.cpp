/*
 * Builds the scrolling overview page and two of its cards, the listening status and the pairing
 * code. OverviewTab creates the cards, passes them the controller and callbacks, and stacks them
 * in one column. The cards then keep themselves current: controller signals lead to refresh(),
 * which reads the state again and not the signal's arguments. The session summary is the
 * exception, since its card knows no controller and OverviewTab pushes the data into it. The
 * controller pointer is used unchecked throughout, so it must be valid before the tab is built.
 */
#include "DidadivuApp/ui/OverviewTab.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/diagnostics/HostPerformanceSummary.h"
#include "DidadivuApp/ui/Card.h"
#include "DidadivuApp/ui/ListenerButton.h"
#include "DidadivuApp/ui/LogViews.h"
#include "DidadivuApp/ui/OverviewStatistics.h"

namespace DidadivuApp {

namespace {

// A rounded square filled with one colour.
class RoundedSquare : public QWidget {
public:
    RoundedSquare(int side, qreal radius, QWidget* parent = nullptr) : QWidget(parent), radius_(radius) {
        setFixedSize(side, side);
    }
    // update() only schedules a repaint, so several colour changes in one pass of the event loop
    // can end in a single paint.
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this the painter's default pen would draw a thin dark outline around the fill.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawRoundedRect(rect(), radius_, radius_);
    }

private:
    qreal radius_;
    QColor color_;
};

// Works on a copy, so the caller's colour keeps its own alpha. An alpha of 0.2 is about 51 on the
// 0 to 255 scale.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

StatusCard::StatusCard(HostController* controller, QWidget* listenerButton, QWidget* parent)
    : RefreshingWidget(parent), controller_(controller) {
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto* mark = new RoundedSquare(34, 8);
    auto* dot = new RoundedSquare(9, 2, mark);
    // The dot is a child of the mark and in no layout, so it is placed by hand. Integer division
    // gives (34 - 9) / 2 = 12, leaving 12 pixels before the dot and 13 after it.
    dot->move((34 - 9) / 2, (34 - 9) / 2);
    mark_ = mark;
    markDot_ = dot;
    row->addWidget(mark);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = TabStyle::plainLabel();
    title_->setFont(TabStyle::headline(this));
    subtitle_ = TabStyle::plainLabel();
    subtitle_->setFont(TabStyle::caption2(this));
    TabStyle::setTextColor(subtitle_, TabStyle::secondaryText(this));
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts);
    row->addStretch(1);
    // Adding the button to the row makes content its parent, so a button created without a parent
    // gets its owner here. With null, the row simply ends in the stretch.
    if (listenerButton) row->addWidget(listenerButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));

    connect(controller_, &HostController::isListeningChanged, this, &StatusCard::refresh);
    connect(controller_, &HostController::portChanged, this, &StatusCard::refresh);
    refresh();
}

// Asks the controller and not the label, so the answer is current even before refresh() has run.
QString StatusCard::titleText() const { return controller_->isListening() ? tr("Listening") : tr("Stopped"); }

QString StatusCard::subtitleText() const {
    return controller_->isListening() ? tr("Port %1").arg(controller_->port()) : tr("Click Start to begin");
}

void StatusCard::refresh() {
    const bool listening = controller_->isListening();
    const QColor base = listening ? TabStyle::green() : QColor(Qt::gray);
    // RoundedSquare is local to this source file, so the members are plain QWidget pointers and
    // are cast back here. The cast is unchecked: mark_ and markDot_ must stay RoundedSquare
    // objects. Both use one base colour, the mark as a pale tint behind the solid dot.
    static_cast<RoundedSquare*>(mark_)->setColor(withAlpha(base, 0.2));
    static_cast<RoundedSquare*>(markDot_)->setColor(base);
    title_->setText(titleText());
    subtitle_->setText(subtitleText());
}

PairingInfoRow::PairingInfoRow(const QString& label, QWidget* parent)
    : QWidget(parent), label_(TabStyle::plainLabel()), value_(TabStyle::plainLabel()) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_->setText(label);
    label_->setFont(TabStyle::caption(this));
    TabStyle::setTextColor(label_, TabStyle::secondaryText(this));
    // The fixed width makes the values of stacked rows start at the same x position. Both labels
    // are aligned to the top, so the name stays beside the first line when a long value wraps.
    label_->setFixedWidth(labelWidth);
    value_->setFont(TabStyle::monospaced(this, 0.85));
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value_->setWordWrap(true);
    row->addWidget(label_, 0, Qt::AlignTop);
    row->addWidget(value_, 1, Qt::AlignTop);
}

void PairingInfoRow::setValue(const QString& value) { value_->setText(value); }

PairingQRCodeCard::PairingQRCodeCard(HostController* controller, CopyTextFunction copyText, QWidget* parent)
    : RefreshingWidget(parent), controller_(controller), copyText_(std::move(copyText)) {
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    address_ = TabStyle::plainLabel();
    address_->setFont(TabStyle::monospaced(this, 0.85));
    TabStyle::setTextColor(address_, TabStyle::secondaryText(this));
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    heading_ = addCardHeader(column, address_, this);

    // The card has two alternative bodies, this one with the code and its details and hintBranch_
    // with a single line of text. Both are built once, and refresh() shows one and hides the
    // other.
    codeBranch_ = new QWidget;
    auto* codeRow = new QHBoxLayout(codeBranch_);
    codeRow->setContentsMargins(0, 0, 0, 0);
    codeRow->setSpacing(16);
    image_ = new QLabel;
    // The frame is 240 + 24 = 264 pixels wide, which leaves about 12 pixels of white on each side
    // of the centred code. Scanners need such a light margin, and the fixed white background keeps
    // it in a dark theme too.
    image_->setFixedSize(imageSide + 24, imageSide + 24);
    image_->setAlignment(Qt::AlignCenter);
    image_->setStyleSheet(
        QStringLiteral("QLabel { background: white; border: 1px solid rgba(0,0,0,40); border-radius: 8px; }"));
    codeRow->addWidget(image_, 0, Qt::AlignTop);
    auto* details = new QVBoxLayout;
    details->setSpacing(8);
    nameRow_ = new PairingInfoRow(QStringLiteral("Name"));
    hostRow_ = new PairingInfoRow(QStringLiteral("Host"));
    portRow_ = new PairingInfoRow(QStringLiteral("Port"));
    protocolRow_ = new PairingInfoRow(QStringLiteral("Protocol"));
    // Set once here; refresh() does not touch this row, unlike the other three.
    protocolRow_->setValue(QStringLiteral("didadivu v1"));
    for (auto* row : {nameRow_, hostRow_, portRow_, protocolRow_}) details->addWidget(row);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    details->addWidget(divider);
    fingerprint_ = new WrappingTextView(3);
    fingerprint_->setFont(TabStyle::monospaced(this, 0.78));
    TabStyle::setTextColor(fingerprint_, TabStyle::secondaryText(this));
    details->addWidget(fingerprint_);
    copyPayload_ = new QPushButton;
    copyPayload_->setFlat(true);
    copyPayload_->setFont(TabStyle::caption(this));
    copyPayload_->setCursor(Qt::PointingHandCursor);
    details->addWidget(copyPayload_, 0, Qt::AlignLeft);
    details->addStretch(1);
    codeRow->addLayout(details, 1);
    column->addWidget(codeBranch_);

    hintBranch_ = new QWidget;
    auto* hintRow = new QHBoxLayout(hintBranch_);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(10);
    hint_ = TabStyle::plainLabel();
    hint_->setFont(TabStyle::caption(this));
    TabStyle::setTextColor(hint_, TabStyle::secondaryText(this));
    hintRow->addWidget(hint_);
    hintRow->addStretch(1);
    column->addWidget(hintBranch_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));

    // The payload is fetched at the moment of the click, so it matches the controller's state then
    // and not that of the last refresh. An empty copy function makes the click do nothing.
    connect(copyPayload_, &QPushButton::clicked, this, [this] {
        if (copyText_) copyText_(controller_->pairingPayload());
    });
    connect(controller_, &HostController::isListeningChanged, this, &PairingQRCodeCard::refresh);
    connect(controller_, &HostController::portChanged, this, &PairingQRCodeCard::refresh);
    connect(controller_, &HostController::hostNameChanged, this, &PairingQRCodeCard::refresh);
    connect(controller_, &HostController::hostAddressChanged, this, &PairingQRCodeCard::refresh);
    connect(controller_, &HostController::pairingQRCodeChanged, this, &PairingQRCodeCard::refresh);
    connect(controller_, &HostController::fingerprintChanged, this, &PairingQRCodeCard::refresh);
    refresh();
}

// Both conditions are needed: an image the controller still holds after listening stops must not
// be shown, and listening may be on before an image exists.
bool PairingQRCodeCard::showsCode() const {
    return controller_->isListening() && !controller_->pairingQRCode().isNull();
}

// Each target pixel takes the colour of one source pixel. An image 29 pixels wide, for example,
// has its pixels drawn 8 or 9 wide, with no grey in between. The aspect ratio is kept, so an image
// that is not square comes out smaller than imageSide in one direction.
QPixmap PairingQRCodeCard::framedCode(const QImage& code) {
    return QPixmap::fromImage(code.scaled(imageSide, imageSide, Qt::KeepAspectRatio, Qt::FastTransformation));
}

void PairingQRCodeCard::refresh() {
    const bool listening = controller_->isListening();
    const QString port = QString::number(controller_->port());
    heading_->setText(tr("Android Pairing"));
    // The empty check matters because the text is joined regardless: with no address and port 8080
    // it would read ":8080".
    address_->setVisible(listening && !controller_->hostAddress().isEmpty());
    address_->setText(controller_->hostAddress() + QStringLiteral(":") + port);
    hint_->setText(tr("Start listener to show Android pairing QR code."));
    copyPayload_->setText(tr("Copy Payload"));

    const bool code = showsCode();
    codeBranch_->setVisible(code);
    hintBranch_->setVisible(!code);
    if (code) {
        const QImage image = controller_->pairingQRCode();
        // Many refreshes come from signals that leave the image alone. Comparing cache keys skips
        // the scaling then, since copies sharing the same image data have the same key. The key is
        // kept while the code is hidden, so showing the same image again costs nothing.
        if (image.cacheKey() != imageKey_) {
            imageKey_ = image.cacheKey();
            image_->setPixmap(framedCode(image));
        }
    }
    // The rows are filled even while their branch is hidden, so they are already current when it
    // appears.
    nameRow_->setValue(controller_->hostName());
    hostRow_->setValue(controller_->hostAddress());
    portRow_->setValue(port);
    fingerprint_->setText(controller_->fingerprint());
}

OverviewTab::OverviewTab(HostController* controller, ShellModel* shell, std::function<void(int)> selectTab,
                         CopyTextFunction copyText, QWidget* parent)
    : QScrollArea(parent), controller_(controller) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // A scroll bar that came and went would change the width left for the column, and wrapping
    // text could reflow each time.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(20);

    // Without a shell there is no button, and StatusCard accepts the null.
    QWidget* button = shell ? new ListenerButton(*shell, ListenerButton::ButtonSize::normal) : nullptr;
    status_ = new StatusCard(controller, button);
    pairing_ = new PairingQRCodeCard(controller, copyText);
    stats_ = new StatsGrid(controller);
    summary_ = new SessionSummaryCard;
    certificate_ = new CertificateCard(controller);
    // selectTab has no other user and is moved. copyText is passed as a copy, because the pairing
    // card takes one as well.
    recentLogs_ = new RecentLogsCard(controller, std::move(selectTab), copyText);
    // The list type is spelled out because the cards have different classes and would give no
    // common type to deduce. The order here is the order on screen from top to bottom.
    for (QWidget* w : std::initializer_list<QWidget*>{status_, pairing_, stats_, summary_, certificate_, recentLogs_}) {
        layout->addWidget(w);
    }
    // Takes the height left over in a tall window, so the cards stay together at the top and are
    // not spread apart.
    layout->addStretch(1);
    // Hands the column to the scroll area, which then owns it. Qt wants the layout in place before
    // this call.
    setWidget(column);

    connect(controller_, &HostController::performanceSummaryChanged, this, &OverviewTab::refreshSummary);
    refreshSummary();
}

// The pointer is null when there is no summary, and the whole card is then hidden. Otherwise the
// card copies the data, so it does not depend on the controller's object afterwards. The
// constructor calls this once to pick up a summary that already exists.
void OverviewTab::refreshSummary() {
    const auto summary = controller_->performanceSummary();
    summary_->setVisible(summary != nullptr);
    if (summary) summary_->setSummary(*summary);
}

}  // namespace DidadivuApp
