#pragma once
// Hub > Hubs…: the hub list as a table the operator edits (name, address with optional port,
// connect at start, automatic backups on or off and how many are kept), with Add and Remove. Hubs given on
// the command line are listed but not saved.

#include "control/uHubList.h"

#include <QDialog>

class QTableWidget;
class QLabel;

class THubsDialog : public QDialog {
    Q_OBJECT
public:
    THubsDialog(const QList<THubEntry>& hubs, QWidget* parent = nullptr);

    // The hubs as edited; false and a reason in error when a row is not sound (no name, a name
    // twice, an address that is not one, more than THubList::HubLimit).
    bool Hubs(QList<THubEntry>& hubs, QString& error) const;

    QTableWidget* Table = nullptr;
    QLabel* Problem = nullptr;

    void AddRow(const THubEntry& entry);
    void accept() override;
};
