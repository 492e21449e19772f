#pragma once
// The one error type of Quarvel's core. It carries a user-readable message
// (shown unchanged by the window's error box) and never escapes an event
// handler: the window's guard catches it.

#include <QByteArray>
#include <QString>
#include <exception>

class EQuarvelError : public std::exception {
public:
    explicit EQuarvelError(QString message) : fMessage(std::move(message)), fUtf8(fMessage.toUtf8()) {}
    const QString& Message() const noexcept { return fMessage; }
    const char* what() const noexcept override { return fUtf8.constData(); }

private:
    QString fMessage;
    QByteArray fUtf8;
};
