#pragma once
// The core's types that more than one test puts in a _data() table, declared to Qt's meta-types
// once for every test of a layer.

#include "control/uPortNames.h"

#include <QMetaType>

Q_DECLARE_METATYPE(TPortLookup)
