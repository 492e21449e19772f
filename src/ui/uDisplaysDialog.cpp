/*
 * Builds the Displays and Tally dialog from top to bottom: the rule-file row, the rule text
 * editor, the Problem label, the status table, and the Apply and Close buttons. The editor is
 * seeded from the rule file, or with the example when that gives no text. Apply parses the editor
 * text, insists on a file name, and only then hands the rules to the caller's callback. SetEngine
 * ties the running engine's StatusChanged signal to RefreshTable, which rewrites the table with
 * display rows first and tally rows after them.
 */
#include "ui/uDisplaysDialog.h"

#include "common/uQuarvelError.h"
#include "common/uTextFiles.h"
#include "display/uDisplayEngine.h"
#include "display/uDisplayRules.h"
#include "ui/uErrorBox.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// The order must match the header labels set in the constructor; ColumnCount sizes the table.
enum Column { cRule, cDisplay, cShows, cLamp, cLastSend, cLastError, ColumnCount };
// Shown whenever the rule file is absent, unreadable or empty, so the editor never starts blank.
const QString Example = QStringLiteral("[hub]\naddress=127.0.0.1:9990\n\n[display_mon7]\noutput=7\n"
                                       "target=tsl5-udp://127.0.0.1:9800\nscreen=0\nindex=7\ntext={input_label}\n");
} // namespace

TDisplaysDialog::TDisplaysDialog(const QString& hubName, const QString& fileName, TDisplayEngine* engine,
                                 std::function<void(const TDisplayRules&, const QString&)> apply, QWidget* parent)
    : QDialog(parent), fEngine(nullptr), fApply(std::move(apply)) {
    setWindowTitle(QStringLiteral("Displays and Tally: %1").arg(hubName));
    auto* layout = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    auto* fileLabel = new QLabel(QStringLiteral("Rule file"), this);
    FileEdit = new QLineEdit(fileName, this);
    FileEdit->setPlaceholderText(QStringLiteral("the file the rules are saved to"));
    fileLabel->setBuddy(FileEdit);
    fileRow->addWidget(fileLabel);
    fileRow->addWidget(FileEdit, 1);
    Text = new QPlainTextEdit(this);
    Text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    Text->setFont(mono);
    // An empty or missing file name skips reading, so the example is used.
    if (!fileName.isEmpty() && QFile::exists(fileName)) {
        try {
            Text->setPlainText(ReadUserTextFile(fileName).join(u'\n'));
        } catch (const EQuarvelError&) {
            Text->setPlainText(QString()); // unreadable: start from the example
        }
    }
    if (Text->toPlainText().isEmpty())
        Text->setPlainText(Example);
    Problem = new QLabel(this);
    Problem->setTextFormat(Qt::PlainText);
    Problem->setWordWrap(true);
    Table = new QTableWidget(0, ColumnCount, this);
    Table->setHorizontalHeaderLabels({QStringLiteral("Rule"), QStringLiteral("Display"), QStringLiteral("Shows now"),
                                      QStringLiteral("Lamp"), QStringLiteral("Last send"),
                                      QStringLiteral("Last error")});
    Table->verticalHeader()->hide();
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->horizontalHeader()->setStretchLastSection(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Close, this);
    layout->addLayout(fileRow);
    layout->addWidget(Text, 2);
    layout->addWidget(Problem);
    layout->addWidget(Table, 1);
    layout->addWidget(buttons);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Apply(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Fills the table once, even with a null engine, in which case it has no rows.
    SetEngine(engine);
    resize(820, 560);
}

void TDisplaysDialog::SetEngine(TDisplayEngine* engine) {
    // Drops every connection from the old engine to this dialog, so a replaced engine stops
    // refreshing the table.
    if (fEngine)
        disconnect(fEngine, nullptr, this, nullptr);
    fEngine = engine;
    if (fEngine)
        connect(fEngine, &TDisplayEngine::StatusChanged, this, &TDisplaysDialog::RefreshTable);
    RefreshTable();
}

bool TDisplaysDialog::Apply() {
    TDisplayRules rules;
    try {
        // A parse failure returns before fApply, so nothing is saved and the running rules stay as
        // they were.
        rules = ParseDisplayRules(Text->toPlainText().toUtf8());
    } catch (const EQuarvelError& e) {
        Problem->setText(QStringLiteral("Not applied: %1").arg(e.Message()));
        return false;
    }
    // The name is checked only after the text parses, so a text fault is reported first.
    const QString fileName = FileEdit->text().trimmed();
    if (fileName.isEmpty()) {
        Problem->setText(QStringLiteral("Not applied: the rules need a file to be saved to"));
        return false;
    }
    // May throw; the Applied message below is then never set.
    fApply(rules, fileName);
    Problem->setText(QStringLiteral("Applied: %1 displays, %2 tally outputs, %3 cameras")
                         .arg(rules.displays.size())
                         .arg(rules.tallies.size())
                         .arg(rules.cameras.size()));
    return true;
}

void TDisplaysDialog::RefreshTable() {
    const int displays = fEngine ? fEngine->DisplayCount() : 0;
    const int tallies = fEngine ? fEngine->TallyCount() : 0;
    Table->setRowCount(displays + tallies);
    // Items are created lazily and rewritten only when their text differs, so frequent status
    // refreshes leave unchanged cells alone.
    auto set = [this](int row, int col, const QString& text) {
        QTableWidgetItem* item = Table->item(row, col);
        if (!item) {
            item = new QTableWidgetItem;
            Table->setItem(row, col, item);
        }
        if (item->text() != text)
            item->setText(text);
    };
    for (int i = 0; i < displays; ++i) {
        // The display column combines target URL, screen and index. The last send shows as local
        // HH:mm:ss or "never", and the error appears only while failing.
        const TDisplayStatus s = fEngine->DisplayStatus(i);
        set(i, cRule, s.section);
        set(i, cDisplay, QStringLiteral("%1 screen %2 index %3").arg(s.address.target.Url()).arg(s.address.screen).arg(s.address.index));
        set(i, cShows, s.shows.idle ? QStringLiteral("(idle) ") + s.shows.text : s.shows.text);
        set(i, cLamp, TallyColourWord(s.shows.lamp));
        set(i, cLastSend, s.lastSend.isValid() ? s.lastSend.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("never"));
        set(i, cLastError, s.failing ? s.lastError : QString());
    }
    for (int i = 0; i < tallies; ++i) {
        const TTallyStatus s = fEngine->TallyStatus(i);
        // Tally rows follow the display rows. Port numbers are shown one-based, so port "6"
        // appears as "output 7". The send and error columns are blanked because tallies carry
        // neither.
        const int row = displays + i;
        set(row, cRule, s.section);
        set(row, cDisplay, QStringLiteral("output %1").arg(s.output.number.toInt() + 1));
        set(row, cShows, s.input.isEmpty() ? QStringLiteral("(nothing routed)") : QStringLiteral("input %1").arg(s.input.toInt() + 1));
        set(row, cLamp, TallyColourWord(s.lamp));
        set(row, cLastSend, QString());
        set(row, cLastError, QString());
    }
}
