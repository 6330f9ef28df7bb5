#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/diagnostics/DiagnosticsExport.h"
#include "DidadivuApp/control/diagnostics/LogListModel.h"
#include "DidadivuApp/ui/TabWidgetSupport.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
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

QColor levelColor(Diagnostics::LogLevel level);

// The application log, newest first, with a text and a level filter, the
// entry count, "Export Diagnostics" and the input-latency bar. A click on a
// row copies the entry as one line.
class LogTab : public RefreshingWidget {
    Q_OBJECT

public:
    using ChooserFactory = std::function<std::unique_ptr<Diagnostics::DiagnosticsFileChooser>(QWidget* parent)>;
    // The list's columns: time, level, message.
    static constexpr int messageColumn = 2;

    LogTab(HostController* controller, CopyTextFunction copyText = systemClipboardCopy(), ChooserFactory chooser = {},
           QWidget* parent = nullptr);
    void refresh() override;

    QLineEdit* filterField() const { return filter_; }
    QComboBox* levelPicker() const { return level_; }
    QTreeWidget* list() const { return list_; }
    QLabel* countLabel() const { return count_; }
    QLabel* badgeLabel() const { return badge_; }
    QPushButton* exportButton() const { return export_; }
    CopiedToast* toast() const { return toast_; }
    std::optional<Diagnostics::LogLevel> selectedLevel() const;
    // The entries listed, in order (as of the last time the tab was shown:
    // a hidden tab leaves its list until it is shown again).
    const QList<Diagnostics::LogEntry>& shownEntries() const { return shown_; }
    // Copies the listed entry at `row` (what a click does).
    void copyRow(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Brings the list up to the log: new entries add their rows on top and
    // entries gone at the cap drop theirs; a cleared log or a filter change
    // rebuilds the list.
    void sync();
    void rebuildList(bool scrollToNewest);
    void addAndDropRows(const Diagnostics::LogListTracker::Change& change, bool scrollToNewest);
    QTreeWidgetItem* makeRow(const Diagnostics::LogEntry& entry) const;
    bool passesFilters(const Diagnostics::LogEntry& entry) const;
    void onLogsChanged();
    void onFiltersChanged();
    void refreshCount();
    void refreshLatency();
    void exportDiagnostics();

    HostController* controller_;
    CopyTextFunction copyText_;
    ChooserFactory chooser_;
    Diagnostics::LogListFollower follower_;
    Diagnostics::LogListTracker tracker_;
    // The listed entries, newest first, and each one's sequence number.
    QList<Diagnostics::LogEntry> shown_;
    QList<qint64> shownSequences_;
    // The list is behind the log (changes while hidden) or must be rebuilt.
    bool behind_ = true;
    bool rebuildNeeded_ = true;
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
    void showEvent(QShowEvent* event) override;

private:
    void onLogsChanged();

    // One row's widgets; the rows are made once and take each new entry's texts.
    struct Row {
        QWidget* widget;
        QLabel* badge;
        QLabel* message;
        QLabel* time;
    };
    Row makeRow(int index);

    HostController* controller_;
    std::function<void(int)> selectTab_;
    CopyTextFunction copyText_;
    QList<Diagnostics::LogEntry> shown_;
    // The log changed while the card was hidden: its rows wait for it to show.
    bool behind_ = false;
    QLabel* heading_;
    QPushButton* viewAll_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QList<Row> rowWidgets_;
    CopiedToast* toast_;
};

}  // namespace DidadivuApp
