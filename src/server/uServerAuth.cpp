/*
 * Tracks failed logins per address and the server's login sessions. TLoginThrottle keeps each
 * address's failure times inside WindowMs and a block deadline; Login and Bearer ask it before any
 * costly hash check and report failures to it. Sessions are keyed by the digest of their random
 * token and expire after SessionIdleMs without use. API tokens are found by their id, verified
 * once with the slow hash, and then remembered by digest so that later requests skip that check.
 */
#include "server/uServerAuth.h"

#include <algorithm>

// ------------------------------------------------------------------------------------ throttle

bool TLoginThrottle::IsBlocked(const QString& address) {
    const auto it = fEntries.find(address);
    return it != fEntries.end() && it->blockedUntil > fClock();
}

void TLoginThrottle::Failed(const QString& address) {
    const qint64 now = fClock();
    // Only a new address arriving at a full table triggers a sweep; an address already present
    // never does.
    if (!fEntries.contains(address) && fEntries.size() >= AddressLimit)
        Forget(now);
    TEntry& entry = fEntries[address];
    entry.failures.push_back(now);
    // Example: failures at 0 s, 30 s and 61 s. At 61 s the cut-off is 1 s, so the 0 s entry is
    // dropped and two failures remain.
    while (!entry.failures.empty() && entry.failures.front() <= now - WindowMs)
        entry.failures.pop_front();
    // The fifth failure in the window sets the block and clears the list, so once the block ends
    // the address starts again from no failures.
    if (int(entry.failures.size()) >= FailureLimit) {
        entry.blockedUntil = now + BlockMs;
        entry.failures.clear();
    }
}

void TLoginThrottle::Forget(qint64 now) {
    for (auto it = fEntries.begin(); it != fEntries.end();) {
        // An entry is quiet once any block has passed and its newest failure has left the window,
        // so IsBlocked already answers false for it.
        const bool quiet =
            it->blockedUntil <= now && (it->failures.empty() || it->failures.back() <= now - WindowMs);
        it = quiet ? fEntries.erase(it) : std::next(it);
    }
    // Still full: an address flood. Forgetting one of them lets that one try again sooner, which is
    // better than growing without bound.
    if (fEntries.size() >= AddressLimit)
        fEntries.erase(fEntries.begin());
}

// ------------------------------------------------------------------------------------ sessions

TServerAuth::TServerAuth(const TUserStore& users, TClock clock)
    : fUsers(users), fClock(clock), fThrottle(clock), fDummyHash(HashSecret(RandomHex(16))) {}

TLoginResult TServerAuth::Login(const QString& address, const QString& user, const QByteArray& password) {
    TLoginResult result;
    if (fThrottle.IsBlocked(address)) {
        result.outcome = TLoginOutcome::loThrottled;
        return result;
    }
    const TUserRecord* record = fUsers.User(user);
    // An unknown user still costs a hash check against fDummyHash; the comma expression discards
    // that result and yields false.
    const bool passed =
        record ? VerifySecret(record->passwordHash, password) : (VerifySecret(fDummyHash, password), false);
    // A password over PasswordLimit is refused even when it verifies, and counts against the
    // address like a wrong one.
    if (!passed || password.size() > PasswordLimit) {
        fThrottle.Failed(address);
        return result;
    }
    const qint64 now = fClock();
    // Expired sessions are swept only when the table is full; a login that still finds it full
    // gets loFull and no session.
    if (fSessions.size() >= SessionLimit)
        DropExpired(now);
    if (fSessions.size() >= SessionLimit) {
        result.outcome = TLoginOutcome::loFull;
        return result;
    }
    result.outcome = TLoginOutcome::loOk;
    result.principal = record->principal;
    result.token = RandomHex(32);
    // Only the digest of the token is stored; the token itself goes back to the caller alone.
    fSessions.insert(SecretDigest(result.token), {record->principal.name, now});
    return result;
}

std::optional<TPrincipal> TServerAuth::Session(const QByteArray& token) {
    // Session tokens are RandomHex(32), 64 characters long, so any other length is refused before
    // it is digested.
    if (token.size() != 64)
        return std::nullopt;
    const auto it = fSessions.find(SecretDigest(token));
    if (it == fSessions.end())
        return std::nullopt;
    const qint64 now = fClock();
    const TUserRecord* record = fUsers.User(it->user);
    // A session whose user has left the store is dropped just like an idle one.
    if (now - it->lastUse >= SessionIdleMs || !record) {
        fSessions.erase(it);
        return std::nullopt;
    }
    it->lastUse = now;
    return record->principal;
}

std::optional<TPrincipal> TServerAuth::Bearer(const QString& address, const QByteArray& token) {
    const QByteArray id = ApiTokenId(token);
    // A token that carries no API token id is tried as a session token.
    if (id.isEmpty())
        return Session(token);
    const TTokenRecord* record = fUsers.TokenById(id);
    if (!record)
        return std::nullopt;
    const QByteArray digest = SecretDigest(token);
    const auto checked = fCheckedTokens.constFind(id);
    // A digest that matches the one cached for this id skips both the throttle and the slow
    // verification.
    if (checked != fCheckedTokens.cend() && SameBytes(*checked, digest))
        return record->principal;
    // Each Argon2id check costs about a tenth of a second: a throttled address gets none.
    if (fThrottle.IsBlocked(address) || !VerifySecret(record->hash, token)) {
        fThrottle.Failed(address);
        return std::nullopt;
    }
    fCheckedTokens.insert(id, digest);
    return record->principal;
}

bool TServerAuth::Logout(const QByteArray& token) {
    // The length test keeps strings that cannot be session tokens from being digested.
    return token.size() == 64 && fSessions.remove(SecretDigest(token)) > 0;
}

void TServerAuth::DropExpired(qint64 now) {
    for (auto it = fSessions.begin(); it != fSessions.end();)
        it = now - it->lastUse >= SessionIdleMs ? fSessions.erase(it) : std::next(it);
}
