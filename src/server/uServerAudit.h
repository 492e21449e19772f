#pragma once
// quarvel-server's audit log: one line for every change asked through the server, with its outcome.
//
// A line is tab-separated: the time (UTC, ISO 8601 with milliseconds), the user, the client's
// address, the hub, what was asked ("route output 3 to input 7") and the outcome ("confirmed").
// Lines are handed to a writer thread, so the event loop never waits for the disk; the writer
// appends and flushes each batch. At most QueueLimit lines wait: past that, lines are counted and
// dropped, and a line saying how many were lost is written once there is room. Close (or the
// destructor) writes what waits and ends the thread. Fields never hold a tab or a line end (they are
// replaced by blanks).

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TAuditLog {
public:
    static constexpr std::size_t QueueLimit = 100000;

    TAuditLog() = default;
    ~TAuditLog();
    TAuditLog(const TAuditLog&) = delete;
    TAuditLog& operator=(const TAuditLog&) = delete;

    // Opens the file for appending (made with mode 0600 when missing). False and a reason.
    bool Open(const QString& path, QString& error);
    bool IsOpen() const { return fThread.joinable(); }
    // Queues one line; does nothing when the log is not open.
    void Write(const QString& user, const QString& address, const QString& hub, const QString& what,
               const QString& outcome);
    // Writes what waits and closes the file.
    void Close();

    // One line as Write makes it (without its line end), at the time given (tests).
    static QByteArray Line(const QDateTime& at, const QStringList& fields);

private:
    void Run();

    QFile fFile;
    std::thread fThread;
    std::mutex fMutex;
    std::condition_variable fWake;
    std::deque<QByteArray> fQueue;
    std::size_t fLost = 0;
    bool fStopping = false;
};
