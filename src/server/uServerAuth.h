#pragma once
// quarvel-server's authentication: logins with their throttle, login sessions, and the bearer
// tokens (login sessions and API tokens). Owns the sessions; reads the user store it is given. No
// secret is kept in clear: sessions and checked API tokens are held by their digest (SecretDigest).

#include "control/uClock.h"
#include "server/uServerUsers.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <deque>
#include <optional>

// Failed logins by address: after FailureLimit failures within WindowMs the address is refused for
// BlockMs. Bounded: at most AddressLimit addresses are remembered (the oldest quiet ones go first).
class TLoginThrottle {
public:
    static constexpr int FailureLimit = 5;
    static constexpr qint64 WindowMs = 60 * 1000;
    static constexpr qint64 BlockMs = 60 * 1000;
    static constexpr int AddressLimit = 10000;

    explicit TLoginThrottle(TClock clock) : fClock(std::move(clock)) {}
    bool IsBlocked(const QString& address);
    void Failed(const QString& address);

private:
    struct TEntry {
        std::deque<qint64> failures;
        qint64 blockedUntil = 0;
    };
    void Forget(qint64 now);

    TClock fClock;
    QHash<QString, TEntry> fEntries;
};

enum class TLoginOutcome : std::uint8_t { loOk, loBadCredentials, loThrottled, loFull };

struct TLoginResult {
    TLoginOutcome outcome = TLoginOutcome::loBadCredentials;
    TPrincipal principal;
    QByteArray token; // the session's token (64 hex characters): cookie and bearer
};

class TServerAuth {
public:
    static constexpr qint64 SessionIdleMs = qint64(12) * 60 * 60 * 1000;
    static constexpr int SessionLimit = 10000;
    static constexpr int PasswordLimit = 1024;

    TServerAuth(const TUserStore& users, TClock clock);

    // Checks the password (Argon2id) unless the address is throttled; a failure counts against the
    // address. A new session on success.
    TLoginResult Login(const QString& address, const QString& user, const QByteArray& password);
    // The principal of a session token, refreshing its idle time; nothing when unknown or expired.
    std::optional<TPrincipal> Session(const QByteArray& token);
    // The principal of a bearer token: a session's or an API token's. A wrong API token counts as a
    // failed login of the address.
    std::optional<TPrincipal> Bearer(const QString& address, const QByteArray& token);
    // Ends the session; false when there was none.
    bool Logout(const QByteArray& token);
    bool IsThrottled(const QString& address) { return fThrottle.IsBlocked(address); }

private:
    struct TSession {
        QString user;
        qint64 lastUse = 0;
    };
    void DropExpired(qint64 now);

    const TUserStore& fUsers;
    TClock fClock;
    TLoginThrottle fThrottle;
    QHash<QByteArray, TSession> fSessions;        // by the token's digest
    QHash<QByteArray, QByteArray> fCheckedTokens; // API token id -> digest of the token that passed
    QByteArray fDummyHash; // checked for unknown users, so a wrong name costs what a wrong password does
};
