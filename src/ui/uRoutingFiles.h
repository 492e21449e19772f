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

// "Save Routing": save dialog, then the profile written to the chosen file.
void SaveRoutingClick(TVideoHub& vh, QWidget* parent);
// "Load Routing": open dialog, file read and parsed whole, then one SetRoutes
// call (one routing block with the changed routes, or nothing).
void LoadRoutingClick(TVideoHub& vh, QWidget* parent);
// "Save Labels": save dialog, then the labels file written to the chosen file.
void SaveLabelsClick(TVideoHub& vh, QWidget* parent);
// "Load Labels": open dialog, then the file's lines as one raw command, unchanged but for a closing
// empty line added where the last block lacks it (LabelsCommandLines).
void LoadLabelsClick(TVideoHub& vh, QWidget* parent);
