// Reading a hub snapshot file into the simulator's settings: a "QUARVEL SNAPSHOT:" header block
// ("Version: 1", "Taken: <ISO 8601 UTC>"), then the blocks a hub sends at connection, UTF-8 with
// LF or CR LF line ends. Reading is bounded (SnapshotSizeLimit) and never touches the network.
#pragma once

#include "hubconfig.h"

#include <QByteArray>
#include <QString>

namespace hubsim {

// The largest snapshot file read.
constexpr qint64 SnapshotSizeLimit = 64LL * 1024 * 1024;

// Sets the hub of config (ID, names, counts, labels, routes, serial directions, hardware status,
// alarms, take mode) from the snapshot file at path. Locks in the file are information only and
// are not taken. Returns an empty string on success; otherwise a message that names the file (and
// the line where there is one), with config unchanged.
QString ApplySnapshotFile(const QString& path, HubConfig& config);

// Same, from the file's bytes; `name` only appears in messages.
QString ApplySnapshotText(const QByteArray& bytes, const QString& name, HubConfig& config);

} // namespace hubsim
