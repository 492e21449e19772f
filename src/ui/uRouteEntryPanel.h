#pragma once
// The keyboard route entry: destination, then source. Each field takes the number an operator sees
// (counted from 1) or a part of a port's label, completed from the labels; while typing, the panel
// shows what it understood ("Program Monitor ← Camera 3") or why it cannot route. A level word
// before the destination routes that level ("mon 3", "serial 17"; see ParseLevelRouteEntry). Enter routes (in
// take mode: stages) only when both fields name one port each; Escape leaves. Tab moves between the
// fields. While a field's completion list is open, Enter picks the highlighted completion, unless
// the field already names exactly one port: then Enter does what it does with the list closed.
// The parsing is the core's ParseRouteEntry; this is only its face.

#include "hub/uPortKey.h"

#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QStringListModel;
class THubSession;

class TRouteEntryPanel : public QWidget {
    Q_OBJECT
public:
    TRouteEntryPanel(THubSession& session, QWidget* parent = nullptr);

    // Puts the focus into the destination field (its text selected).
    void Start();

    QLineEdit* DestinationEdit = nullptr;
    QLineEdit* SourceEdit = nullptr;
    QLabel* Understood = nullptr;
    // Set by the window: a route chosen on any level (so that, on video, the serial link can follow
    // it). Without it the session's ChooseRoute.
    std::function<void(const TPortKey& destination, const QString& source)> ChooseRoute;

signals:
    // The operator left the entry (Escape).
    void Left();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Update();
    void Enter();
    // Whether the field's text names exactly one port (of the outputs or the inputs).
    bool NamesOnePort(const QLineEdit* edit) const;
    // Enter in a field: from the destination on to an empty source, else Enter().
    void EnterIn(const QLineEdit* edit);

    THubSession& fSession;
    QStringListModel* fDestinationCompletions;
    QStringListModel* fSourceCompletions;
};
