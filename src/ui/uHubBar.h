#pragma once
// The hub bar above the matrix: one button per hub of the window, with the hub's name and its link
// state in words and by shape ("Studio A ● connected", "Studio B ▲ link lost"), and a warning sign
// when one of its protected outputs is being warned of. Never colour alone. A click shows that hub
// (Chosen); the window's shortcuts (Ctrl+PgDown, Ctrl+PgUp, Alt+1 .. Alt+9) choose too.

#include <QList>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QToolButton;
class THubSession;

class THubBar : public QWidget {
    Q_OBJECT
public:
    explicit THubBar(QWidget* parent = nullptr);

    // Adds a hub's button at the end; the session outlives the bar.
    void AddHub(const THubSession& session);
    int Count() const { return int(fButtons.size()); }
    // Marks the hub shown.
    void SetCurrent(int index);
    int Current() const { return fCurrent; }
    // Brings every button's text up to date with its session (cheap when nothing changed).
    void Refresh();
    // The text of a hub's button (for tests).
    QString ButtonText(int index) const;
    QToolButton* Button(int index) const { return fButtons.value(index); }

    // "NAME ● connected", with " ⚠" when a protected output of the hub is being warned of.
    static QString EntryText(const THubSession& session);

signals:
    void Chosen(int index);

private:
    QHBoxLayout* fLayout;
    QButtonGroup* fGroup;
    QList<QToolButton*> fButtons;
    QList<const THubSession*> fSessions;
    int fCurrent = -1;
};
