/*
 * Keeps the status bar's labels in step with the hub model, the notice queue and what the window
 * sets on it. The constructor builds every label once and adds them in the order they show:
 * warning, Restore, stage and the stretching notice line on the left, then the hub's take mode,
 * alarms, waiting count and link on the right. Refresh runs each tick but rebuilds a text only
 * when its source moved: the alarms and take mode when the device version or the connection
 * changed, the link when its key changed, the waiting count when it changed, and the notices when
 * one came, expired or the label's width changed. SetHub forgets what was shown so that the next
 * Refresh compares against the new hub, and NextDueMs tells the caller when the oldest notice will
 * expire.
 */
#include "ui/uStatusLine.h"

#include "hub/uHubStatusText.h"
#include "hub/uVideoHubProtocol.h"
#include "ui/uAlarmsDialog.h"
#include "ui/uElidedLabel.h"
#include "ui/uLook.h"
#include "ui/uTheme.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>


TStatusLine::TStatusLine(QStatusBar& bar, const TVideoHub& hub, TClock clock)
    : fBar(bar), fHub(&hub), fClock(std::move(clock)) {
    // The warning is bold and takes the theme's warningText colour through FollowTheme, so a
    // change of theme recolours it too.
    fWarning = new TElidedLabel(&bar);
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
    // A zero minimum lets the notice line give up its room to the other labels; RefreshNotices
    // elides its text to whatever width it is left with.
    fNotice->setMinimumWidth(0);
    fWaiting = PlainLabel(&bar);
    fLink = PlainLabel(&bar);
    fAlarms = PlainLabel(&bar);
    fAlarms->setCursor(Qt::PointingHandCursor);
    fAlarms->setToolTip(QStringLiteral("Hub > Alarms… lists every alarm"));
    fAlarms->hide();
    // Red from the theme while an alarm is raised, the bar's own text otherwise.
    FollowTheme(fAlarms, [this](QPalette& p, const TThemeColours& colours) {
        if (fAlarmRaised)
            p.setColor(QPalette::WindowText, colours.warningText);
    });
    fHubTakeMode = PlainLabel(&bar);
    fHubTakeMode->setToolTip(QStringLiteral("The hub's own take-mode setting (for its hardware panels); "
                                            "it does not change how this panel sends"));
    fHubTakeMode->hide();
    // The order of these calls is the order on the bar. The notice line's stretch of 1 takes the
    // spare room, and permanent widgets sit at the right after all the others.
    bar.addWidget(fWarning);
    bar.addWidget(RestoreButton);
    bar.addWidget(fStage);
    bar.addWidget(fNotice, 1);
    bar.addPermanentWidget(fHubTakeMode);
    bar.addPermanentWidget(fAlarms);
    bar.addPermanentWidget(fWaiting);
    bar.addPermanentWidget(fLink);
    // Fills every label before the first tick.
    Refresh();
}

void TStatusLine::ShowNotice(const QString& text) {
    // Prepending keeps the newest first, so the back of the list is always the oldest, the one
    // RefreshNotices drops first; clearing fNoticesShown forces the text to be rebuilt.
    fNotices.prepend({text, fClock()});
    fNoticesShown = false;
    Refresh();
}

void TStatusLine::SetHub(const TVideoHub& hub) {
    fHub = &hub;
    // Putting the remembered values back to their initial state makes the comparisons in Refresh
    // see a change for the new hub and rebuild its texts.
    fLevelsVersion = ~quint64(0);
    fLinkKey = TLinkStatusKey();
    fWaitingShown = -1;
    Refresh();
}

void TStatusLine::RefreshLevels() {
    // The alarm and take-mode texts depend only on the device version and the connection, so
    // nothing is rebuilt while both stay the same.
    if (fHub->DeviceVersion() == fLevelsVersion && fHub->IsConnected() == fLevelsConnected)
        return;
    fLevelsVersion = fHub->DeviceVersion();
    fLevelsConnected = fHub->IsConnected();
    const THubLevels& levels = fHub->Levels();
    // Example: connected, two alarms reported, one of them raised: any and raised are both true
    // and the text is the warning sign followed by the summary. Disconnected, the label hides
    // whatever the levels still hold.
    const bool any = !levels.Alarms().isEmpty() && fHub->IsConnected();
    const bool raised = any && !levels.AlarmsRaised().isEmpty();
    const QString text =
        any ? (raised ? QStringLiteral("\u26A0 ") : QString()) + AlarmSummaryText(levels) : QString();
    SetTextIfChanged(fAlarms, text);
    SetVisibleIfChanged(fAlarms, any);
    // The bold font and the warning colour are set here only when the raised state flips; later
    // theme changes are covered by the FollowTheme adjustment, which reads fAlarmRaised.
    if (raised != fAlarmRaised) {
        fAlarmRaised = raised;
        QFont font = fAlarms->font();
        font.setBold(raised);
        fAlarms->setFont(font);
        const TThemeColours& colours = TTheme::Current().Colours();
        QPalette p = colours.palette;
        if (raised)
            p.setColor(QPalette::WindowText, colours.warningText);
        fAlarms->setPalette(p);
    }
    // The take-mode label shows only while connected and while the hub states the setting; nullopt
    // empties and hides it.
    const std::optional<bool> takeMode = fHub->IsConnected() ? levels.HubTakeMode() : std::nullopt;
    SetTextIfChanged(fHubTakeMode, takeMode ? (*takeMode ? QStringLiteral("Hub take mode: on")
                                                         : QStringLiteral("Hub take mode: off"))
                                            : QString());
    SetVisibleIfChanged(fHubTakeMode, takeMode.has_value());
}

QString TStatusLine::AlarmText() const {
    return fAlarms->isHidden() ? QString() : fAlarms->text();
}

QString TStatusLine::HubTakeModeText() const {
    return fHubTakeMode->isHidden() ? QString() : fHubTakeMode->text();
}

void TStatusLine::Refresh() {
    RefreshLevels();
    TLinkStatusKey linkKey = LinkStatusKey(*fHub);
    if (linkKey != fLinkKey) {
        fLinkKey = std::move(linkKey);
        SetTextIfChanged(fLink, LinkStatusText(*fHub));
    }
    // fWaitingShown starts at -1, which no queue length matches, so the first Refresh always sets
    // the count.
    if (const int queued = fHub->QueueLen(); queued != fWaitingShown) {
        fWaitingShown = queued;
        const QString waiting = WaitingCommandsText(fWaitingShown);
        SetTextIfChanged(fWaiting, waiting);
        SetVisibleIfChanged(fWaiting, !waiting.isEmpty());
    }
    RefreshNotices();
}

// The notices' text is made again only when one came or went, or the room for it changed.
void TStatusLine::RefreshNotices() {
    const qint64 now = fClock();
    // The back is the oldest. Example: at now = 25000, a notice shown at 14000 is 11000 ms old, at
    // least NoticeMs, and is removed; one shown at 16000 stays.
    while (!fNotices.isEmpty() && now - fNotices.back().shownAt >= NoticeMs) {
        fNotices.removeLast();
        fNoticesShown = false;
    }
    // Nothing expired, nothing new and the same width means the label already shows the current
    // text.
    if (fNoticesShown && fNotice->width() == fNoticeWidth)
        return;
    fNoticesShown = true;
    fNoticeWidth = fNotice->width();
    QStringList texts;
    for (const TNotice& n : std::as_const(fNotices))
        texts << n.text;
    const QString shown = texts.join(QStringLiteral(" · "));
    // The tooltip holds every notice in full, one per line, even when the label has to elide them.
    if (fNotice->toolTip() != texts.join(u'\n'))
        fNotice->setToolTip(texts.join(u'\n'));
    // Elided to the label's width, but never to less than 200 pixels, so a label that is still
    // narrow is not left showing only an ellipsis.
    SetTextIfChanged(fNotice, fNotice->fontMetrics().elidedText(shown, Qt::ElideRight, std::max(fNotice->width(), 200)));
}

qint64 TStatusLine::NextDueMs() const {
    if (fNotices.isEmpty())
        return NoDue;
    // The oldest notice's age decides the next expiry, since it is the first to reach NoticeMs.
    return DueAfter(fClock() - fNotices.back().shownAt, NoticeMs); // the oldest goes first
}

void TStatusLine::SetStageText(const QString& text) {
    SetTextIfChanged(fStage, text);
    // setVisible is called only when the visibility must flip.
    if (fStage->isHidden() == !text.isEmpty())
        fStage->setVisible(!text.isEmpty());
}

void TStatusLine::SetWarning(const QString& text, bool restorable) {
    // The tooltip carries the full warning, since the label may elide it in the middle.
    if (fWarning->text() != text) {
        fWarning->setText(text);
        fWarning->setToolTip(text);
    }
    SetVisibleIfChanged(fWarning, !text.isEmpty());
    // Restore is offered only alongside a warning that is shown and marked restorable.
    SetVisibleIfChanged(RestoreButton, !text.isEmpty() && restorable);
}

QString TStatusLine::WarningText() const {
    return fWarning->isHidden() ? QString() : fWarning->text();
}

QString TStatusLine::WarningShownText() const {
    return fWarning->isHidden() ? QString() : fWarning->ShownText();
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
    // Built from the list rather than from the label, so the text is never elided.
    QStringList texts;
    for (const TNotice& n : fNotices)
        texts << n.text;
    return texts.join(QStringLiteral(" · "));
}
