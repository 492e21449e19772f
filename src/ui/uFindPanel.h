#pragma once
// The find field for large hubs: headings that match (by label, or by the number an operator sees)
// are highlighted as the text is typed; Enter or F3 scrolls the next match into view and marks it;
// Escape closes the field and removes the marks. The matching is the core's TPortFinder.

#include <QWidget>

class QLabel;
class QLineEdit;
class TForm8;

class TFindPanel : public QWidget {
    Q_OBJECT
public:
    TFindPanel(TForm8& form, QWidget* parent = nullptr);

    void Start();    // focus into the field, its text selected
    void FindNext(); // the next match, scrolled into view

    QLineEdit* FindEdit = nullptr;
    QLabel* Count = nullptr;

signals:
    void Left(); // Escape: the marks are gone

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TForm8& fForm;
};
