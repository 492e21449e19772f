#include "ui/uStatusLine.h"

#include "hub/uHubStatusText.h"
#include "hub/uVideoHubProtocol.h"
#include "ui/uLook.h"
#include "ui/uTheme.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>


TStatusLine::TStatusLine(QStatusBar& bar, const TVideoHub& hub, TClock clock)
    : fBar(bar), fHub(&hub), fClock(std::move(clock)) {
    fWarning = PlainLabel(&bar);
    QFont bold = fWarning->font();
    bold.setBold(true);
    fWarning->setFont(bold);
    FollowTheme(fWarning, [](QPalette& p, const TThemeColours& colours) {
        p.setColor(QPalette::WindowText, colours.warningText);
    });
    fWarning->hide();
    RestoreButton = new QPushButton(QStringLiteral("Restore"), &bar);
    RestoreButton->hide();
    connect(RestoreButton, &QPushButton::clicked, this, &TStatusLine::RestoreClicked);
    fStage = PlainLabel(&bar);
    fStage->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
    fStage->hide();
    fNotice = PlainLabel(&bar);
    fNotice->setMinimumWidth(0);
    fWaiting = PlainLabel(&bar);
    fLink = PlainLabel(&bar);
    bar.addWidget(fWarning);
    bar.addWidget(RestoreButton);
    bar.addWidget(fStage);
    bar.addWidget(fNotice, 1);
    bar.addPermanentWidget(fWaiting);
    bar.addPermanentWidget(fLink);
    Refresh();
}

void TStatusLine::ShowNotice(const QString& text) {
    fNotices.prepend({text, fClock()});
    Refresh();
}

void TStatusLine::SetHub(const TVideoHub& hub) {
    fHub = &hub;
    Refresh();
}

void TStatusLine::Refresh() {
    SetTextIfChanged(fLink, LinkStatusText(*fHub));
    const QString waiting = WaitingCommandsText(fHub->QueueLen());
    SetTextIfChanged(fWaiting, waiting);
    fWaiting->setVisible(!waiting.isEmpty());
    const qint64 now = fClock();
    while (!fNotices.isEmpty() && now - fNotices.back().shownAt >= NoticeMs)
        fNotices.removeLast();
    QStringList texts;
    for (const TNotice& n : std::as_const(fNotices))
        texts << n.text;
    const QString shown = texts.join(QStringLiteral(" · "));
    if (fNotice->toolTip() != texts.join(u'\n'))
        fNotice->setToolTip(texts.join(u'\n'));
    SetTextIfChanged(fNotice, fNotice->fontMetrics().elidedText(shown, Qt::ElideRight, std::max(fNotice->width(), 200)));
}

qint64 TStatusLine::NextDueMs() const {
    if (fNotices.isEmpty())
        return NoDue;
    return DueAfter(fClock() - fNotices.back().shownAt, NoticeMs); // the oldest goes first
}

void TStatusLine::SetStageText(const QString& text) {
    SetTextIfChanged(fStage, text);
    if (fStage->isHidden() == !text.isEmpty())
        fStage->setVisible(!text.isEmpty());
}

void TStatusLine::SetWarning(const QString& text, bool restorable) {
    SetTextIfChanged(fWarning, text);
    SetVisibleIfChanged(fWarning, !text.isEmpty());
    SetVisibleIfChanged(RestoreButton, !text.isEmpty() && restorable);
}

QString TStatusLine::WarningText() const {
    return fWarning->isHidden() ? QString() : fWarning->text();
}

QString TStatusLine::StageText() const {
    return fStage->text();
}

QString TStatusLine::LinkText() const {
    return fLink->text();
}

QString TStatusLine::WaitingText() const {
    return fWaiting->text();
}

QString TStatusLine::NoticeText() const {
    QStringList texts;
    for (const TNotice& n : fNotices)
        texts << n.text;
    return texts.join(QStringLiteral(" · "));
}
