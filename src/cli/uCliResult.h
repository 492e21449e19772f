#pragma once
// quarvel-cli's exit statuses and the one exception that carries a failure up to main, which prints
// its message on standard error and exits with its status. Nothing deeper ever exits.

#include <QString>
#include <exception>

enum TCliExit : int {
    ceDone = 0,
    ceUsage = 2,        // wrong usage (also a port name the hub does not know)
    ceConnect = 3,      // no connection, or no initial state, within the time-out
    ceNotConfirmed = 4, // the hub refused or did not confirm something
    ceFile = 5,         // a file could not be read or written
    ceDifferences = 6   // diff: the hub differs from the snapshot
};

class ECliFailure : public std::exception {
public:
    ECliFailure(TCliExit status, QString message) : fStatus(status), fMessage(std::move(message)) {}
    TCliExit Status() const noexcept { return fStatus; }
    const QString& Message() const noexcept { return fMessage; }
    const char* what() const noexcept override { return "quarvel-cli failure"; }

private:
    TCliExit fStatus;
    QString fMessage;
};
