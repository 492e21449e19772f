#include "ui/uRoutingFiles.h"

#include "control/uHubSession.h"

#include "ui/uDialogs.h"
#include "common/uTextFiles.h"


void SaveRoutingClick(TVideoHub& vh, QWidget* parent) {
    QString fileName;
    if (!Dialogs().SaveFile(parent, QString::fromLatin1(RoutingProfileFilter),
                            QString::fromLatin1(RoutingProfileExt), fileName))
        return;
    // Built only now: ticks ran while the dialog was open.
    WriteTextFileLines(fileName, RoutingProfileLines(RouteTable(vh.Outputs())));
}

void LoadRoutingClick(THubSession& session, QWidget* parent) {
    QString fileName;
    if (!Dialogs().OpenFile(parent, QString::fromLatin1(RoutingProfileFilter), fileName))
        return;
    // The whole file is parsed before anything is sent: a duplicate anywhere
    // stops the load with no route changed.
    session.SendRoutes(ParseRoutingProfile(ReadUserTextFile(fileName)));
}

void SaveLabelsClick(TVideoHub& vh, QWidget* parent) {
    QString fileName;
    if (!Dialogs().SaveFile(parent, QString::fromLatin1(LabelsFileFilter), QString::fromLatin1(LabelsFileExt),
                            fileName))
        return;
    WriteTextFileLines(fileName, LabelsFileLines(LabelTable(vh.Outputs()), LabelTable(vh.Inputs())));
}

void LoadLabelsClick(THubSession& session, QWidget* parent) {
    QString fileName;
    if (!Dialogs().OpenFile(parent, QString::fromLatin1(LabelsFileFilter), fileName))
        return;
    session.SendLabelBlocks(ReadUserTextFile(fileName));
}
