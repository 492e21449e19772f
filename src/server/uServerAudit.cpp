/*
 * Writes the audit log on a background thread. Write formats a line and appends it to a queue
 * guarded by fMutex. Run, started by Open, swaps the whole queue out under the lock and writes it
 * to the file without holding the lock. When the queue is full, Write counts the line in fLost
 * instead, and Run writes that count as a line of its own ahead of its next batch. Close sets
 * fStopping, wakes the thread and joins it, so the file is closed only after Run has drained the
 * queue.
 */
#include "server/uServerAudit.h"

#include <QDateTime>
#include <QStringList>

TAuditLog::~TAuditLog() {
    Close();
}

bool TAuditLog::Open(const QString& path, QString& error) {
    // Closing first means a second Open ends the earlier writer thread and file before fThread is
    // assigned again.
    Close();
    fFile.setFileName(path);
    if (!fFile.open(QIODevice::WriteOnly | QIODevice::Append,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = QStringLiteral("Cannot open the audit log %1: %2").arg(path, fFile.errorString());
        return false;
    }
    fStopping = false;
    // The thread starts only after the file has opened, and IsOpen follows the thread, so a failed
    // Open leaves Write doing nothing.
    fThread = std::thread([this] { Run(); });
    return true;
}

QByteArray TAuditLog::Line(const QDateTime& at, const QStringList& fields) {
    QByteArray line = at.toUTC().toString(Qt::ISODateWithMs).toUtf8();
    // field is a copy, so blanking tabs and line ends leaves the caller's list untouched.
    for (QString field : fields) {
        for (QChar& c : field)
            if (c == u'\t' || c == u'\n' || c == u'\r')
                c = u' ';
        line += '\t' + field.toUtf8();
    }
    return line;
}

void TAuditLog::Write(const QString& user, const QString& address, const QString& hub, const QString& what,
                      const QString& outcome) {
    if (!IsOpen())
        return;
    QByteArray line = Line(QDateTime::currentDateTimeUtc(), {user, address, hub, what, outcome}) + '\n';
    {
        const std::lock_guard lock(fMutex);
        if (fQueue.size() >= QueueLimit) {
            ++fLost;
            return;
        }
        fQueue.push_back(std::move(line));
    }
    fWake.notify_one();
}

void TAuditLog::Run() {
    std::unique_lock lock(fMutex);
    for (;;) {
        fWake.wait(lock, [this] { return fStopping || !fQueue.empty(); });
        std::deque<QByteArray> batch;
        batch.swap(fQueue);
        // The lost count is taken and reset under the same lock as the batch, so no dropped line
        // is counted twice.
        const std::size_t lost = std::exchange(fLost, 0);
        const bool stopping = fStopping;
        lock.unlock();
        if (lost > 0)
            fFile.write(Line(QDateTime::currentDateTimeUtc(),
                             {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                              QStringLiteral("%1 audit lines were lost (the disk was too slow)").arg(lost),
                              QStringLiteral("lost")}) +
                        '\n');
        for (const QByteArray& line : batch)
            fFile.write(line);
        fFile.flush();
        lock.lock();
        // stopping was read together with the batch; returning only when nothing arrived since
        // then means lines written before Close still reach the file.
        if (stopping && fQueue.empty())
            return;
    }
}

void TAuditLog::Close() {
    if (!fThread.joinable())
        return;
    {
        const std::lock_guard lock(fMutex);
        fStopping = true;
    }
    fWake.notify_one();
    fThread.join();
    fFile.close();
}
