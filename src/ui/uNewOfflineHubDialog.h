#pragma once
// File > New Offline Hub…: a name and the sizes of an empty hub (video inputs and outputs 1 to
// 4096, monitoring outputs and serial ports 0 to 4096). The window asks through the dialogs seam
// (TDialogs::NewOfflineHub), so tests answer without it.

#include "control/uOfflineHubs.h"

#include <QDialog>

class QLineEdit;
class QSpinBox;

class TNewOfflineHubDialog : public QDialog {
    Q_OBJECT
public:
    explicit TNewOfflineHubDialog(QWidget* parent = nullptr);

    QString Name() const;
    TOfflineHubSizes Sizes() const;

    QLineEdit* NameEdit = nullptr;
    QSpinBox* InputsBox = nullptr;
    QSpinBox* OutputsBox = nullptr;
    QSpinBox* MonitoringBox = nullptr;
    QSpinBox* SerialBox = nullptr;
};
