#pragma once
// The four file buttons of the window ("Save Routing", "Load Routing",
// "Save Labels", "Load Labels"). The formats are uProfileFiles'; a labels file
// holds the labels the hub reported (a label override of the port model is
// never written).
//
// Saving builds the lines after the dialog has closed, from the model at that
// moment, and writes them atomically (uTextFiles). Loading reads the file with
// ReadUserTextFile, so a binary or oversized file is refused before anything is
// sent. The handlers throw EQuarvelError; the window runs them in its guard.
// They never look at the connection: a load queues its command either way.

#include "common/uProfileFiles.h"
#include "hub/uVideoHubProtocol.h"

#include <QString>
#include <QStringList>

class QWidget;
class THubSession;

// "Save Routing": save dialog, then the profile written to the chosen file.
void SaveRoutingClick(TVideoHub& vh, QWidget* parent);
// "Load Routing": open dialog, file read and parsed whole, then the session's
// SendRoutes (one routing block with the changed routes, or nothing; protected
// outputs asked about, one undo step, each route followed to its outcome).
void LoadRoutingClick(THubSession& session, QWidget* parent);
// "Save Labels": save dialog, then the labels file written to the chosen file.
void SaveLabelsClick(TVideoHub& vh, QWidget* parent);
// "Load Labels": open dialog, then the file's lines as one command through the session
// (SendLabelBlocks), unchanged but for a closing empty line added where the last block lacks it
// (LabelsCommandLines); each label is followed to its outcome and recorded as this panel's.
void LoadLabelsClick(THubSession& session, QWidget* parent);
