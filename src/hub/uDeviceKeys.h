#pragma once
// The keys of the hub's device block ("VIDEOHUB DEVICE:") that the program reads, as the hub writes
// them: one place for every reader (the hub object, snapshots, the status texts, displays, JSON).

#include <QString>

inline const QString kDevicePresentKey = QStringLiteral("Device present");
inline const QString kModelNameKey = QStringLiteral("Model name");
inline const QString kFriendlyNameKey = QStringLiteral("Friendly name");
inline const QString kUniqueIDKey = QStringLiteral("Unique ID");
inline const QString kVideoInputsKey = QStringLiteral("Video inputs");
inline const QString kVideoOutputsKey = QStringLiteral("Video outputs");
inline const QString kMonitoringOutputsKey = QStringLiteral("Video monitoring outputs");
inline const QString kSerialPortsKey = QStringLiteral("Serial ports");
inline const QString kProcessingUnitsKey = QStringLiteral("Video processing units");
