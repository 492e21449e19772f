#include "ui/uFindPanel.h"

#include "ui/mainformvideohubu.h"
#include "ui/uErrorBox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

TFindPanel::TFindPanel(TForm8& form, QWidget* parent) : QWidget(parent), fForm(form) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    FindEdit = new QLineEdit(this);
    FindEdit->setPlaceholderText(QStringLiteral("label or number; Enter or F3 finds the next"));
    Count = new QLabel(this);
    Count->setTextFormat(Qt::PlainText);
    layout->addWidget(FindEdit, 1);
    layout->addWidget(Count, 1);
    connect(FindEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        RunGuarded([&] {
            fForm.SetFindText(text);
            Count->setText(text.isEmpty() ? QString() : fForm.FindCountText());
        });
    });
    FindEdit->installEventFilter(this);
}

void TFindPanel::Start() {
    FindEdit->setFocus(Qt::ShortcutFocusReason);
    FindEdit->selectAll();
    fForm.SetFindText(FindEdit->text());
    Count->setText(FindEdit->text().isEmpty() ? QString() : fForm.FindCountText());
}

void TFindPanel::FindNext() {
    fForm.FindNext();
    Count->setText(fForm.FindCountText());
}

bool TFindPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FindEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            RunGuarded([this] { FindNext(); });
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            RunGuarded([this] { fForm.CloseFind(); });
            Count->clear();
            emit Left();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
