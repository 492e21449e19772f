#pragma once
// quarvel-server's users and API tokens: roles, the output ranges an operator may change, the
// secrets' hashing (Argon2id through libsodium) and the users file.
//
// The users file is an INI file read and written with QSettings:
//   [user/NAME]  role, hubs, outputs, password (an Argon2id hash)
//   [token/NAME] role, hubs, outputs, id (the token's public part), hash (Argon2id of the whole token)
// No secret is ever stored or logged in clear: passwords and tokens are kept only as hashes. The file
// is written atomically (a complete new file replaces the old one) with mode 0600.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

enum class TServerRole : std::uint8_t { srViewer, srOperator, srAdmin };

// "viewer", "operator", "admin" (exact words); nothing for other text.
std::optional<TServerRole> ServerRoleFromWord(const QString& word);
QString ServerRoleWord(TServerRole role);

// A user or token name, a hub name: 1 to 64 of A-Z a-z 0-9 . _ -, starting with a letter or digit.
// (They appear in URLs, the users file's group names and logs, so nothing else is let in.)
bool IsServerName(const QString& name);
inline constexpr int ServerNameLimit = 64;

// Output numbers as operators count them (from 1), as ranges: "1-16,33". Empty text means every
// output. Bounded: numbers from 1 to NumberLimit, at most RangeLimit ranges, text of at most
// TextLimit characters.
class TOutputRanges {
public:
    static constexpr int NumberLimit = 65535;
    static constexpr int RangeLimit = 256;
    static constexpr int TextLimit = 4096;

    // Every output.
    TOutputRanges() = default;
    // Nothing, and a reason in error, when the text is not a list of ranges within the bounds.
    static std::optional<TOutputRanges> Parse(const QString& text, QString* error = nullptr);

    bool IsAll() const { return fRanges.isEmpty(); }
    bool Contains(int number) const;
    // "1-16,33" in ascending order, overlapping and adjacent ranges joined; "" for every output.
    QString Text() const;
    const QList<QPair<int, int>>& Ranges() const { return fRanges; }

private:
    QList<QPair<int, int>> fRanges; // first, last; sorted, disjoint, not adjacent
};

// Who a request acts for: a logged-in user or an API token, with what it may do.
struct TPrincipal {
    QString name;
    bool token = false;
    TServerRole role = TServerRole::srViewer;
    QStringList hubs; // the hubs it may see and work on; empty: every hub
    TOutputRanges outputs;
};

// What a request asks to do, for the authorisation.
enum class TServerAction : std::uint8_t {
    saRead,        // see a hub's state, its history, its salvos, its events
    saChange,      // route, rename, lock and unlock on an output
    saForceUnlock, // unlock an output another client locked
    saAdminister   // salvo files and everything else that is not an operator's
};

// Why the principal may not do the action on the hub (and output, counted from 1; 0: none named);
// "" when it may. viewer: reads only; operator: reads, and changes on its hubs and outputs; admin:
// everything. The hubs list limits every role but admin.
QString AuthorisationRefusal(const TPrincipal& principal, TServerAction action, const QString& hub,
                             int output = 0);
bool MaySeeHub(const TPrincipal& principal, const QString& hub);

// The secrets' hashing and randomness (libsodium). InitServerCrypto must have succeeded before any
// other of these is called.
bool InitServerCrypto();
// An Argon2id hash string (crypto_pwhash_str, interactive limits); empty if hashing failed (memory).
QByteArray HashSecret(const QByteArray& secret);
bool VerifySecret(const QByteArray& hash, const QByteArray& secret);
// Random bytes from the system's generator, as lower-case hex (2 characters a byte).
QByteArray RandomHex(int bytes);
// A fast keyed-free digest (BLAKE2b, 32 bytes) for looking up secrets held in memory.
QByteArray SecretDigest(const QByteArray& secret);
// Equal bytes, in a time that does not depend on where they differ.
bool SameBytes(const QByteArray& a, const QByteArray& b);

// An API token: "qvt_" + 16 hex characters (its id, stored in clear for the lookup) + "_" + 64 hex
// characters (the secret, 256 bits). The id of a token text; empty when the text is not one.
QByteArray ApiTokenId(const QByteArray& token);
inline constexpr int ApiTokenLength = 4 + 16 + 1 + 64;

struct TUserRecord {
    TPrincipal principal;
    QByteArray passwordHash;
};

struct TTokenRecord {
    TPrincipal principal;
    QByteArray id;
    QByteArray hash;
};

class TUserStore {
public:
    // Reads the file; a missing file is an empty store. False, with every problem named (prefixed
    // with the file's name), when it cannot be read or holds an entry that is not valid.
    bool Load(const QString& path, QStringList& problems);
    // Writes every entry to a new file that replaces the old one, with mode 0600. False and a reason.
    bool Save(const QString& path, QString& error) const;

    const TUserRecord* User(const QString& name) const;
    const TTokenRecord* TokenById(const QByteArray& id) const;
    const TTokenRecord* Token(const QString& name) const;
    QStringList UserNames() const;
    QStringList TokenNames() const;

    // Adds or replaces a user (the hash made by HashSecret).
    void SetUser(const TPrincipal& principal, const QByteArray& passwordHash);
    bool RemoveUser(const QString& name);
    // Adds a token under the principal's name and returns the token's text (empty when the name is
    // taken or hashing failed: error says which).
    QByteArray AddToken(const TPrincipal& principal, QString& error);
    bool RemoveToken(const QString& name);

private:
    QHash<QString, TUserRecord> fUsers;
    QHash<QString, TTokenRecord> fTokens;
    QHash<QByteArray, QString> fTokenIds; // token id -> name: a bearer token is found without a scan
};
