/*
 * A form dialog that asks for a hub name and four port counts, each box preset from a
 * default-constructed TOfflineHubSizes; after OK the caller reads the answers through Name and
 * Sizes.
 */
#include "ui/uNewOfflineHubDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

namespace {

QSpinBox* SizeBox(int low, int value, QWidget* parent) {
    // Every box has the upper bound TOfflineHubSizes::Max. Only the lower bound differs: 1 for
    // video inputs and outputs, 0 for monitoring outputs and serial ports.
    auto* box = new QSpinBox(parent);
    box->setRange(low, TOfflineHubSizes::Max);
    box->setValue(value);
    return box;
}

} // namespace

TNewOfflineHubDialog::TNewOfflineHubDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("New Offline Hub"));
    auto* form = new QFormLayout(this);
    NameEdit = new QLineEdit(QStringLiteral("Offline hub"), this);
    // Names are capped at 64 characters.
    NameEdit->setMaxLength(64);
    const TOfflineHubSizes defaults;
    InputsBox = SizeBox(1, defaults.inputs, this);
    OutputsBox = SizeBox(1, defaults.outputs, this);
    MonitoringBox = SizeBox(0, defaults.monitoring, this);
    SerialBox = SizeBox(0, defaults.serial, this);
    // The & in each label marks its Alt key, and QFormLayout makes the field that label's buddy.
    form->addRow(QStringLiteral("&Name:"), NameEdit);
    form->addRow(QStringLiteral("Video &inputs:"), InputsBox);
    form->addRow(QStringLiteral("Video &outputs:"), OutputsBox);
    form->addRow(QStringLiteral("&Monitoring outputs:"), MonitoringBox);
    form->addRow(QStringLiteral("&Serial ports:"), SerialBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString TNewOfflineHubDialog::Name() const {
    const QString name = NameEdit->text().trimmed();
    // A name left blank, or made only of spaces, gives the default name.
    return name.isEmpty() ? QStringLiteral("Offline hub") : name;
}

TOfflineHubSizes TNewOfflineHubDialog::Sizes() const {
    // The braces fill TOfflineHubSizes in its declared field order, so this order must follow the
    // struct's.
    return {InputsBox->value(), OutputsBox->value(), MonitoringBox->value(), SerialBox->value()};
}
