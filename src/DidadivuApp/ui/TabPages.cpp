#include "DidadivuApp/ui/TabPages.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/control/WindowTitle.h"
#include "DidadivuApp/ui/Card.h"
#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/ui/ConnectionsTab.h"
#include "DidadivuApp/ui/ListenerButton.h"
#include "DidadivuApp/ui/LogViews.h"
#include "DidadivuApp/ui/OverviewTab.h"
#include "DidadivuApp/ui/SettingsTab.h"
#include "DidadivuApp/ui/TrustedDevicesTab.h"

namespace DidadivuApp {

namespace {

// A page with the tab's heading and one card; stands in for a tab until its
// own widget is slotted in below.
class PlaceholderPage : public QWidget {
public:
    PlaceholderPage(SidebarTab tab, const TabPageContext& context, QWidget* parent)
        : QWidget(parent)
        , tab_(tab)
        , model_(context.model)
        , heading_(new QLabel(this))
    {
        QFont headingFont = heading_->font();
        headingFont.setPointSizeF(headingFont.pointSizeF() * 1.6);
        headingFont.setBold(true);
        heading_->setFont(headingFont);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 20, 24, 20);
        layout->setSpacing(16);
        layout->addWidget(heading_);
        if (tab == SidebarTab::overview) {
            // The status line and the Start/Stop button.
            auto* row = new QWidget;
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            status_ = new QLabel;
            status_->setTextFormat(Qt::PlainText);
            rowLayout->addWidget(status_, 1);
            rowLayout->addWidget(new ListenerButton(model_, ListenerButton::ButtonSize::normal));
            row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            layout->addWidget(new Card(row));
            connect(&model_, &ShellModel::isListeningChanged, this, [this] { retranslate(); });
            connect(&model_, &ShellModel::portChanged, this, [this] { retranslate(); });
        }
        layout->addStretch(1);
        retranslate();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange) {
            retranslate();
        }
        QWidget::changeEvent(event);
    }

private:
    void retranslate()
    {
        heading_->setText(sidebarLabel(tab_));
        if (status_) {
            status_->setText(windowTitleText(model_.isListening(), model_.port()));
        }
    }

    SidebarTab tab_;
    ShellModel& model_;
    QLabel* heading_;
    QLabel* status_ = nullptr;
};

}  // namespace

QWidget* buildTabPage(SidebarTab tab, const TabPageContext& context, QWidget* parent)
{
    // Each tab's own widget goes in here.
    if (HostController* controller = context.controller) {
        switch (tab) {
        case SidebarTab::overview:
            return new OverviewTab(controller, &context.model, context.selectTab, systemClipboardCopy(), parent);
        case SidebarTab::connections:
            return new ConnectionsTab(controller, parent);
        case SidebarTab::trustedDevices:
            return new TrustedDevicesTab(controller->trustStore(), parent);
        case SidebarTab::logs:
            return new LogTab(controller, systemClipboardCopy(), {}, parent);
        case SidebarTab::settings:
            return new SettingsTab(controller, context.updater, parent);
        }
    }
    return new PlaceholderPage(tab, context, parent);
}

}  // namespace DidadivuApp
