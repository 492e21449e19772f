/*
 * Connects a line edit and a count label to an IFindView. Each edit of the text goes to the view
 * and refreshes the count. Return or Enter asks the view for the next match, and Escape closes the
 * find and emits Left. Start sends the current text again, so the marks come back when the field
 * is reopened.
 */
#include "ui/uFindPanel.h"

#include "ui/uErrorBox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

TFindPanel::TFindPanel(IFindView& view, QWidget* parent) : QWidget(parent), fView(view) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    FindEdit = new QLineEdit(this);
    FindEdit->setPlaceholderText(QStringLiteral("label or number; Enter or F3 finds the next"));
    Count = new QLabel(this);
    Count->setTextFormat(Qt::PlainText);
    layout->addWidget(FindEdit, 1);
    layout->addWidget(Count, 1);
    // An empty text shows no count, but the view still receives it through SetFindText.
    connect(FindEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        RunGuarded([&] {
            fView.SetFindText(text);
            Count->setText(text.isEmpty() ? QString() : fView.FindCountText());
        });
    });
    // The filter sees key presses before the line edit does, and returning true keeps Return,
    // Enter and Escape from reaching the edit.
    FindEdit->installEventFilter(this);
}

void TFindPanel::Start() {
    FindEdit->setFocus(Qt::ShortcutFocusReason);
    FindEdit->selectAll();
    fView.SetFindText(FindEdit->text());
    Count->setText(FindEdit->text().isEmpty() ? QString() : fView.FindCountText());
}

void TFindPanel::FindNext() {
    fView.FindNext();
    Count->setText(fView.FindCountText());
}

bool TFindPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FindEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            RunGuarded([this] { FindNext(); });
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            RunGuarded([this] { fView.CloseFind(); });
            Count->clear();
            emit Left();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
