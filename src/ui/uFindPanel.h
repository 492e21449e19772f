#pragma once
// The find field for large hubs: headings that match (by label, or by the number an operator sees)
// are highlighted as the text is typed; Enter or F3 scrolls the next match into view and marks it;
// Escape closes the field and removes the marks. The matching is the core's TPortFinder.

#include <QWidget>

class QLabel;
class QLineEdit;

// What the find field asks of the matrix it finds in (the main window of one hub implements it):
// the matching headings marked as the text changes, the count in words, the next match scrolled
// into view, the marks removed.
class IFindView {
public:
    virtual ~IFindView() = default;
    virtual void SetFindText(const QString& text) = 0;
    virtual QString FindCountText() const = 0;
    virtual void FindNext() = 0;
    virtual void CloseFind() = 0;
};

class TFindPanel : public QWidget {
    Q_OBJECT
public:
    // view outlives the panel.
    TFindPanel(IFindView& view, QWidget* parent = nullptr);

    void Start();    // focus into the field, its text selected
    void FindNext(); // the next match, scrolled into view

    QLineEdit* FindEdit = nullptr;
    QLabel* Count = nullptr;

signals:
    void Left(); // Escape: the marks are gone

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IFindView& fView;
};
