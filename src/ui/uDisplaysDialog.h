#pragma once
// Hub > Displays and Tally…: the display and tally rule file of the hub shown, edited as text (the
// rule file's own INI form, as people and scripts write it), with a table of every rule: its
// display, what it shows now, its lamp, its last send and its last error.
//
// Apply reads the text as a rule file: when it is sound, it is saved to the hub's rule file and the
// rules run at once; when it is not, nothing is saved or sent and the fault is said with its line.
// The dialog never blocks: senders work in the background and the table follows their status.

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;
class TDisplayEngine;
struct TDisplayRules;

class TDisplaysDialog : public QDialog {
    Q_OBJECT
public:
    // fileName: the hub's rule file ("" when it has none yet); engine: the rules running now (null
    // when none). apply is called with the rules and the file name when Apply found them sound; it
    // saves them and (re)starts the engine, and throws EQuarvelError when it cannot.
    TDisplaysDialog(const QString& hubName, const QString& fileName, TDisplayEngine* engine,
                    std::function<void(const TDisplayRules&, const QString&)> apply, QWidget* parent = nullptr);

    // The engine running now changed (after Apply): the table follows it.
    void SetEngine(TDisplayEngine* engine);
    // Reads the text; on success hands the rules to apply. False with the fault shown otherwise.
    bool Apply();

    QLineEdit* FileEdit = nullptr;
    QPlainTextEdit* Text = nullptr;
    QTableWidget* Table = nullptr;
    QLabel* Problem = nullptr;

private:
    void RefreshTable();

    TDisplayEngine* fEngine;
    std::function<void(const TDisplayRules&, const QString&)> fApply;
};
