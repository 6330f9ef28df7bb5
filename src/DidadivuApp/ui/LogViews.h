#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/DiagnosticsExport.h"
#include "DidadivuApp/control/LogListModel.h"
#include "DidadivuApp/ui/TabWidgetSupport.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace DidadivuApp {

class HostController;

// The short "Copied" note over a corner of its parent; each show() hides it
// again 1.2 seconds later (an earlier hide is not cancelled).
class CopiedToast : public QLabel {
    Q_OBJECT

public:
    static constexpr int visibleMs = 1200;
    explicit CopiedToast(QWidget* parent);
    void showToast();
    void retranslate();
    // Keeps the toast in the parent's top-trailing corner.
    void place(int margin);
};

QColor levelColor(LogLevel level);

// The application log, newest first, with a text and a level filter, the
// entry count, "Export Diagnostics" and the input-latency bar. A click on a
// row copies the entry as one line.
class LogTab : public RefreshingWidget {
    Q_OBJECT

public:
    using ChooserFactory = std::function<std::unique_ptr<DiagnosticsFileChooser>(QWidget* parent)>;

    LogTab(HostController* controller, CopyTextFunction copyText = systemClipboardCopy(),
           ChooserFactory chooser = {}, QWidget* parent = nullptr);
    void refresh() override;

    QLineEdit* filterField() const { return filter_; }
    QComboBox* levelPicker() const { return level_; }
    QTreeWidget* list() const { return list_; }
    QLabel* countLabel() const { return count_; }
    QLabel* badgeLabel() const { return badge_; }
    QPushButton* exportButton() const { return export_; }
    CopiedToast* toast() const { return toast_; }
    std::optional<LogLevel> selectedLevel() const;
    // The entries listed, in order.
    const QList<LogEntry>& shownEntries() const { return shown_; }
    // Copies the listed entry at `row` (what a click does).
    void copyRow(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildList(bool scrollToNewest);
    void onLogsChanged();
    void refreshLatency();
    void exportDiagnostics();

    HostController* controller_;
    CopyTextFunction copyText_;
    ChooserFactory chooser_;
    LogListFollower follower_;
    QList<LogEntry> shown_;
    QLineEdit* filter_;
    QLabel* levelTitle_;
    QComboBox* level_;
    QLabel* count_;
    QPushButton* export_;
    QLabel* latencyTitle_;
    QLabel* latencySummary_;
    QLabel* badge_;
    QTreeWidget* list_;
    CopiedToast* toast_;
};

// The last five log entries on the overview, with "View All".
class RecentLogsCard : public RefreshingWidget {
    Q_OBJECT

public:
    static constexpr int logsTab = 3;

    RecentLogsCard(HostController* controller, std::function<void(int)> selectTab,
                   CopyTextFunction copyText = systemClipboardCopy(), QWidget* parent = nullptr);
    void refresh() override;
    QPushButton* viewAllButton() const { return viewAll_; }
    int rowCount() const;
    // What a click on row `index` (oldest shown first) does.
    void copyRow(int index);
    CopiedToast* toast() const { return toast_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    HostController* controller_;
    std::function<void(int)> selectTab_;
    CopyTextFunction copyText_;
    QList<LogEntry> shown_;
    QLabel* heading_;
    QPushButton* viewAll_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    CopiedToast* toast_;
};

}  // namespace DidadivuApp
