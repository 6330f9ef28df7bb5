#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace DidadivuApp::Host {

// Keeps a flood of the host's raw lines out of the log. Lines are grouped by
// kind (the event name; plain text lines form one kind of their own): each
// kind may log `bytesPerWindow` bytes per `windowMs`, counted from its first
// line in the window (a line that starts within the budget is logged whole).
// Lines past the budget are only counted, and the count becomes one line of
// its own: before the kind's next logged line, or when the owner asks for the
// counts held back (a timer about `windowMs` after the first line held back,
// and before the log is flushed). At most `maxKinds` kinds are told apart;
// later ones share the plain text lines' kind. Time is the caller's, in
// milliseconds: a clock that goes back starts a new window.
//
// The app's own lines about a host event (a disconnect it reports, a request
// it shows) are admitted under the event's kind, from the same budget as the
// host's lines of that kind; the count says how many of each were held back.
class HostLineRepeats {
public:
    // Who wrote a line: the host, or the app in answer to one of its lines.
    enum class Origin { host, app };

    static constexpr qint64 windowMs = 1000;
    static constexpr qsizetype bytesPerWindow = 32768;
    static constexpr int maxKinds = 64;

    struct Admission {
        bool logged = false;
        // The count of this kind's lines held back in its previous window;
        // logged before this line.
        std::optional<QString> countBefore;
    };

    // `line` as it would be logged; its size counts in UTF-8 bytes.
    Admission admit(const QString& kind, const QString& line, qint64 nowMs, Origin origin = Origin::host);
    // The lines that count what was held back so far, kind by kind; the
    // counts start again from zero, the windows go on.
    QStringList takeCounts();
    bool holdsBack() const { return heldBackKinds_ > 0; }

    // "Host output: 1234 more "didadivu_x" lines not logged"; with `appLines`,
    // "... lines and 56 app lines about them not logged".
    static QString countLine(const QString& kind, qint64 lines, qint64 appLines = 0);

private:
    struct Window {
        qint64 startMs = 0;
        qsizetype bytes = 0;
        qint64 heldBack = 0;     // the host's lines
        qint64 heldBackApp = 0;  // the app's lines about them
        bool holdsBack() const { return heldBack > 0 || heldBackApp > 0; }
    };

    QHash<QString, Window> windows_;
    int heldBackKinds_ = 0;
};

}  // namespace DidadivuApp::Host
