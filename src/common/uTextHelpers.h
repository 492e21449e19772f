#pragma once
// Small text helpers shared by the connection, the hub model and the files.

#include <QString>

// Text without its leading and trailing characters of code 32 and below (blanks and control
// characters), as the hub's ID and the last command are kept.
QString TrimLowChars(const QString& s);
