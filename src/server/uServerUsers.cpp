/*
 * Holds the server's users and API tokens, each with a role, permitted hubs and output ranges,
 * plus Argon2id hashes made and checked with libsodium. TUserStore::Load rebuilds three maps from
 * an INI file through QSettings and collects every problem rather than stopping at the first; Save
 * writes the maps back as text in sorted order through QSaveFile. fTokens and fTokenIds must stay
 * in step: each token record's id is a key of fTokenIds that points back to the token's name, and
 * TokenById depends on that. InitServerCrypto must succeed before the hashing and random functions
 * are used.
 */
#include "server/uServerUsers.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <algorithm>
#include <sodium.h>

namespace {

// Sections are written as "user/NAME" or "token/NAME", so QSettings sees these as top-level groups
// holding one child group per entry.
const QString kUserGroup = QStringLiteral("user");
const QString kTokenGroup = QStringLiteral("token");
// Every API token begins with this prefix; ApiTokenId checks it.
const QByteArray kTokenPrefix = QByteArrayLiteral("qvt_");
const QByteArray kArgon2idPrefix = QByteArrayLiteral("$argon2id$");

bool IsLowerHex(const QByteArray& text) {
    // Empty text passes; callers check the length themselves.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A value as text. QSettings reads an unquoted value with commas as a list; a file edited by hand
// may hold one ("outputs=1-16,33").
QString TextValue(const QSettings& settings, const QString& key) {
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString();
}

// The role, hubs and outputs of an entry; problems named with where.
bool ReadPrincipal(const QSettings& settings, const QString& where, TPrincipal& principal,
                   QStringList& problems) {
    // Every check runs even after one fails, so one entry can add several problems; a part that
    // failed leaves its default in principal.
    bool ok = true;
    const std::optional<TServerRole> role = ServerRoleFromWord(TextValue(settings, QStringLiteral("role")));
    if (!role) {
        problems.append(QStringLiteral("%1: role must be viewer, operator or admin").arg(where));
        ok = false;
    } else {
        principal.role = *role;
    }
    // Hubs may be separated by commas, spaces or both: "a, b" becomes "a  b", and the empty part
    // between the spaces is skipped.
    const QString hubs = TextValue(settings, QStringLiteral("hubs")).replace(u',', u' ');
    principal.hubs = hubs.split(u' ', Qt::SkipEmptyParts);
    for (const QString& hub : std::as_const(principal.hubs))
        if (!IsServerName(hub)) {
            problems.append(QStringLiteral("%1: \"%2\" is not a hub name").arg(where, hub));
            ok = false;
        }
    QString error;
    const std::optional<TOutputRanges> outputs =
        TOutputRanges::Parse(TextValue(settings, QStringLiteral("outputs")), &error);
    if (!outputs) {
        problems.append(QStringLiteral("%1: outputs: %2").arg(where, error));
        ok = false;
    } else {
        principal.outputs = *outputs;
    }
    return ok;
}

// An Argon2id hash string: its prefix, and only the characters of its encoding (so that the users
// file never needs escaping).
bool IsArgon2idHash(const QByteArray& hash) {
    // Must be strictly shorter than crypto_pwhash_STRBYTES, whose size includes the terminating
    // zero. The allowed characters exclude quotes, backslashes and line ends, which Save relies on
    // when it writes values between quotes.
    return hash.startsWith(kArgon2idPrefix) && hash.size() < crypto_pwhash_STRBYTES &&
           std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      QByteArrayView("$=,+/.-").contains(c);
           });
}

} // namespace

// ------------------------------------------------------------------------------------ roles

std::optional<TServerRole> ServerRoleFromWord(const QString& word) {
    // Exact, case-sensitive words.
    if (word == QLatin1String("viewer"))
        return TServerRole::srViewer;
    if (word == QLatin1String("operator"))
        return TServerRole::srOperator;
    if (word == QLatin1String("admin"))
        return TServerRole::srAdmin;
    return std::nullopt;
}

QString ServerRoleWord(TServerRole role) {
    switch (role) {
    case TServerRole::srViewer:
        return QStringLiteral("viewer");
    case TServerRole::srOperator:
        return QStringLiteral("operator");
    case TServerRole::srAdmin:
        return QStringLiteral("admin");
    }
    // Reached only for a value outside the three enumerators.
    return QString();
}

bool IsServerName(const QString& name) {
    if (name.isEmpty() || name.size() > ServerNameLimit)
        return false;
    for (qsizetype k = 0; k < name.size(); ++k) {
        const QChar c = name[k];
        const bool alnum = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        // The first character must be a letter or digit; later ones may also be '.', '_' or '-'.
        // "studio-a" passes, while "-a", ".x" and any non-ASCII letter fail.
        if (!alnum && (k == 0 || (c != u'.' && c != u'_' && c != u'-')))
            return false;
    }
    return true;
}

// ------------------------------------------------------------------------------------ ranges

std::optional<TOutputRanges> TOutputRanges::Parse(const QString& text, QString* error) {
    // Writes the reason only when the caller passed an error pointer.
    const auto fail = [&](const QString& why) -> std::optional<TOutputRanges> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (text.size() > TextLimit)
        return fail(QStringLiteral("longer than %1 characters").arg(TextLimit));
    const auto number = [](QStringView part, int& value) {
        part = part.trimmed();
        // At most five digits and no sign, so toInt cannot overflow before the range check against
        // NumberLimit.
        if (part.isEmpty() || part.size() > 5)
            return false;
        for (const QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
        value = part.toInt();
        return value >= 1 && value <= NumberLimit;
    };
    TOutputRanges result;
    // Blank text gives a TOutputRanges with no ranges.
    if (text.trimmed().isEmpty())
        return result;
    // Empty parts, as in "1,,3", fail the number check; a lone number n is stored as the range
    // n-n.
    const QList<QStringView> parts = QStringView(text).split(u',');
    if (parts.size() > RangeLimit)
        return fail(QStringLiteral("more than %1 ranges").arg(RangeLimit));
    for (const QStringView part : parts) {
        const qsizetype dash = part.indexOf(u'-');
        int first = 0;
        int last = 0;
        // indexOf finds the first dash, so in "1-2-3" the second half is "2-3", which fails the
        // digit check.
        const bool ok = dash < 0 ? number(part, first) && number(part, last)
                                 : number(part.left(dash), first) && number(part.mid(dash + 1), last);
        if (!ok)
            return fail(
                QStringLiteral("\"%1\" is not an output number from 1 to %2 or a range of them (1-16)")
                    .arg(part.trimmed().toString().left(32))
                    .arg(NumberLimit));
        if (first > last)
            return fail(
                QStringLiteral("the range \"%1\" ends before it starts").arg(part.trimmed().toString()));
        result.fRanges.append({first, last});
    }
    // Sorting by first and then last lets adjacent or overlapping ranges merge: "5-8,1-3,4,10"
    // sorts to 1-3, 4-4, 5-8, 10-10. Since 4 ≤ 3+1 and 5 ≤ 4+1, they join into 1-8, and 10 stays
    // apart because 10 > 8+1. The result is sorted and disjoint, which Contains relies on.
    std::sort(result.fRanges.begin(), result.fRanges.end());
    QList<QPair<int, int>> joined;
    for (const auto& range : std::as_const(result.fRanges)) {
        if (!joined.isEmpty() && range.first <= joined.last().second + 1)
            joined.last().second = std::max(joined.last().second, range.second);
        else
            joined.append(range);
    }
    result.fRanges = joined;
    return result;
}

bool TOutputRanges::Contains(int number) const {
    if (IsAll())
        return number >= 1;
    // upper_bound finds the first range that starts after number, so the range before it is the
    // only candidate. With 1-8,10, the number 9 lands on 10-10; the range before is 1-8, and 9 > 8
    // gives false.
    const auto it = std::upper_bound(fRanges.begin(), fRanges.end(), number,
                                     [](int n, const QPair<int, int>& range) { return n < range.first; });
    return it != fRanges.begin() && number <= std::prev(it)->second;
}

QString TOutputRanges::Text() const {
    QStringList parts;
    for (const auto& range : fRanges)
        parts.append(range.first == range.second
                         ? QString::number(range.first)
                         : QStringLiteral("%1-%2").arg(range.first).arg(range.second));
    return parts.join(u',');
}

// ------------------------------------------------------------------------------------ authorisation

bool MaySeeHub(const TPrincipal& principal, const QString& hub) {
    // An empty hub list means every hub.
    return principal.role == TServerRole::srAdmin || principal.hubs.isEmpty() || principal.hubs.contains(hub);
}

QString AuthorisationRefusal(const TPrincipal& principal, TServerAction action, const QString& hub,
                             int output) {
    // An empty result means allowed, otherwise a sentence to show. Admins pass before any other
    // check.
    if (principal.role == TServerRole::srAdmin)
        return QString();
    if (!hub.isEmpty() && !MaySeeHub(principal, hub))
        return QStringLiteral("%1 may not use the hub %2").arg(principal.name, hub);
    switch (action) {
    case TServerAction::saRead:
        return QString();
    case TServerAction::saChange:
        if (principal.role != TServerRole::srOperator)
            return QStringLiteral("%1 is a viewer and may not change anything").arg(principal.name);
        // Output 0 means the action names no output, so the range check is skipped.
        if (output != 0 && !principal.outputs.Contains(output))
            return QStringLiteral("%1 may not change output %2 (allowed: %3)")
                .arg(principal.name)
                .arg(output)
                .arg(principal.outputs.Text());
        return QString();
    case TServerAction::saForceUnlock:
        return QStringLiteral("Only an admin may force an unlock");
    case TServerAction::saAdminister:
        return QStringLiteral("Only an admin may do that");
    }
    // Reached only for a value outside the enumerators.
    return QStringLiteral("Not allowed");
}

// ------------------------------------------------------------------------------------ secrets

bool InitServerCrypto() {
    // sodium_init returns 1 when libsodium is already initialised, so a repeated call also counts
    // as success.
    return sodium_init() >= 0;
}

QByteArray HashSecret(const QByteArray& secret) {
    char out[crypto_pwhash_STRBYTES];
    // Uses libsodium's interactive time and memory limits. On success, out holds a zero-terminated
    // string, and the QByteArray copies up to that zero; on failure the result is empty.
    if (crypto_pwhash_str_alg(out, secret.constData(), quint64(secret.size()),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return QByteArray();
    return QByteArray(out);
}

bool VerifySecret(const QByteArray& hash, const QByteArray& secret) {
    // Hashes of the wrong form are refused before libsodium is called.
    if (!IsArgon2idHash(hash))
        return false;
    return crypto_pwhash_str_verify(hash.constData(), secret.constData(), quint64(secret.size())) == 0;
}

QByteArray RandomHex(int bytes) {
    // The result is 2*bytes lowercase hex characters, so RandomHex(8) gives 16. The raw bytes are
    // wiped once encoded.
    QByteArray raw(bytes, '\0');
    randombytes_buf(raw.data(), size_t(raw.size()));
    QByteArray hex = raw.toHex();
    sodium_memzero(raw.data(), size_t(raw.size()));
    return hex;
}

QByteArray SecretDigest(const QByteArray& secret) {
    // An unkeyed libsodium generic hash of crypto_generichash_BYTES raw bytes, not hex.
    QByteArray out(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()),
                       reinterpret_cast<const unsigned char*>(secret.constData()), quint64(secret.size()),
                       nullptr, 0);
    return out;
}

bool SameBytes(const QByteArray& a, const QByteArray& b) {
    // The sizes are compared first; the contents are then compared with sodium_memcmp, whose time
    // does not depend on where the bytes differ.
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray ApiTokenId(const QByteArray& token) {
    // A token from AddToken is "qvt_", a 16-hex id, "_" and a 64-hex secret, so bytes 4 to 19 are
    // the id and byte 20 is the separator. Anything else gives empty.
    if (token.size() != ApiTokenLength || !token.startsWith(kTokenPrefix) || token.at(20) != '_')
        return QByteArray();
    const QByteArray id = token.mid(4, 16);
    if (!IsLowerHex(id) || !IsLowerHex(token.mid(21)))
        return QByteArray();
    return id;
}

// ------------------------------------------------------------------------------------ the store

bool TUserStore::Load(const QString& path, QStringList& problems) {
    // The maps are cleared first, so a failed load leaves the store empty; a missing file is not
    // an error and gives an empty store.
    fUsers.clear();
    fTokens.clear();
    fTokenIds.clear();
    const QString file = QFileInfo(path).fileName();
    if (!QFileInfo::exists(path))
        return true;
    // Opened only to report the system's reason when the file cannot be read.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly)) {
        problems.append(QStringLiteral("Cannot read the users file %1: %2").arg(path, probe.errorString()));
        return false;
    }
    probe.close();
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        problems.append(QStringLiteral("The users file %1 is not a valid INI file").arg(path));
        return false;
    }
    // Counts the problems already present, so the result reflects only this file.
    const int before = int(problems.size());
    for (const QString& group : settings.childGroups()) {
        settings.beginGroup(group);
        const bool user = group == kUserGroup;
        if (!user && group != kTokenGroup) {
            problems.append(QStringLiteral("%1: unknown section [%2]").arg(file, group));
            settings.endGroup();
            continue;
        }
        for (const QString& name : settings.childGroups()) {
            const QString where = QStringLiteral("%1 [%2/%3]").arg(file, group, name);
            settings.beginGroup(name);
            TPrincipal principal;
            principal.name = name;
            principal.token = !user;
            // Every check on an entry runs so that all of its faults are listed; an entry with any
            // fault is left out while the other entries still load.
            bool ok = IsServerName(name);
            if (!ok)
                problems.append(QStringLiteral("%1: not a valid name").arg(where));
            // ReadPrincipal comes before "&& ok" so that it runs even when the name has already
            // failed.
            ok = ReadPrincipal(settings, where, principal, problems) && ok;
            const QByteArray hash =
                TextValue(settings, user ? QStringLiteral("password") : QStringLiteral("hash")).toUtf8();
            if (!IsArgon2idHash(hash)) {
                problems.append(QStringLiteral("%1: %2 is not an Argon2id hash")
                                    .arg(where, user ? QStringLiteral("password") : QStringLiteral("hash")));
                ok = false;
            }
            if (user) {
                if (ok)
                    fUsers.insert(name, {principal, hash});
            } else {
                const QByteArray id = TextValue(settings, QStringLiteral("id")).toLatin1();
                if (id.size() != 16 || !IsLowerHex(id)) {
                    problems.append(QStringLiteral("%1: id is not 16 hex characters").arg(where));
                    ok = false;
                }
                // A token whose id an earlier valid token already holds is reported and left out,
                // so the first one loaded keeps the id.
                if (ok && fTokenIds.contains(id)) {
                    problems.append(QStringLiteral("%1: the id is another token's too").arg(where));
                    ok = false;
                }
                if (ok) {
                    fTokens.insert(name, {principal, id, hash});
                    fTokenIds.insert(id, name);
                }
            }
            settings.endGroup();
        }
        settings.endGroup();
    }
    // Keys at the top level belong to no section and are reported.
    for (const QString& key : settings.childKeys())
        problems.append(QStringLiteral("%1: unknown key %2 outside a section").arg(file, key));
    return problems.size() == before;
}

bool TUserStore::Save(const QString& path, QString& error) const {
    // Written as QSettings reads it, one section per entry. Every value is quoted: the hashes hold
    // commas, which QSettings would otherwise read as a list. No value can hold a quote or a
    // backslash (names, roles, ranges and hashes are checked), so nothing needs escaping.
    QByteArray text =
        "; quarvel-server's users and API tokens: Argon2id hashes only.\n"
        "; Managed with quarvel-server --add-user, --remove-user, --add-token, --remove-token.\n";
    // Appends one section. Hubs are written only when listed, and outputs only when not IsAll.
    const auto entry = [&](const QString& group, const TPrincipal& principal,
                           const QList<QPair<QByteArray, QByteArray>>& secrets) {
        text += "\n[" + group.toUtf8() + '/' + principal.name.toUtf8() + "]\n";
        text += "role=" + ServerRoleWord(principal.role).toUtf8() + '\n';
        if (!principal.hubs.isEmpty())
            text += "hubs=\"" + principal.hubs.join(u' ').toUtf8() + "\"\n";
        if (!principal.outputs.IsAll())
            text += "outputs=\"" + principal.outputs.Text().toUtf8() + "\"\n";
        for (const auto& secret : secrets)
            text += secret.first + "=\"" + secret.second + "\"\n";
    };
    // Names come sorted, so the same store always writes the same text.
    for (const QString& name : UserNames())
        entry(kUserGroup, fUsers[name].principal, {{"password", fUsers[name].passwordHash}});
    for (const QString& name : TokenNames())
        entry(kTokenGroup, fTokens[name].principal, {{"id", fTokens[name].id}, {"hash", fTokens[name].hash}});

    // QSaveFile writes to a temporary file and replaces the target only on commit, so the old file
    // stays in place until the write succeeds.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Cannot write the users file %1: %2").arg(path, out.errorString());
        return false;
    }
    // Owner read and write only, set on the new file before anything is in it.
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(text) != text.size() || !out.commit()) {
        error = QStringLiteral("Cannot write the users file %1: %2").arg(path, out.errorString());
        // Discards the temporary file so a partial write never replaces the users file.
        out.cancelWriting();
        return false;
    }
    return true;
}

const TUserRecord* TUserStore::User(const QString& name) const {
    const auto it = fUsers.constFind(name);
    return it == fUsers.cend() ? nullptr : &*it;
}

const TTokenRecord* TUserStore::Token(const QString& name) const {
    const auto it = fTokens.constFind(name);
    return it == fTokens.cend() ? nullptr : &*it;
}

const TTokenRecord* TUserStore::TokenById(const QByteArray& id) const {
    const auto it = fTokenIds.constFind(id);
    // Finds the name through fTokenIds, then the record by that name.
    return it == fTokenIds.cend() ? nullptr : Token(*it);
}

QStringList TUserStore::UserNames() const {
    QStringList names = fUsers.keys();
    names.sort();
    return names;
}

QStringList TUserStore::TokenNames() const {
    QStringList names = fTokens.keys();
    names.sort();
    return names;
}

void TUserStore::SetUser(const TPrincipal& principal, const QByteArray& passwordHash) {
    // Replaces any user of that name, with the token flag forced to false.
    TPrincipal stored = principal;
    stored.token = false;
    fUsers.insert(principal.name, {stored, passwordHash});
}

bool TUserStore::RemoveUser(const QString& name) {
    return fUsers.remove(name) > 0;
}

QByteArray TUserStore::AddToken(const TPrincipal& principal, QString& error) {
    // An existing name is refused rather than replaced.
    if (fTokens.contains(principal.name)) {
        error = QStringLiteral("A token named %1 exists already; remove it first (--remove-token)")
                    .arg(principal.name);
        return QByteArray();
    }
    QByteArray id;
    // A new id is drawn until no token holds it.
    do
        id = RandomHex(8);
    while (TokenById(id));
    const QByteArray token = kTokenPrefix + id + '_' + RandomHex(32);
    const QByteArray hash = HashSecret(token);
    if (hash.isEmpty()) {
        error = QStringLiteral("Hashing the token failed (out of memory?)");
        return QByteArray();
    }
    TPrincipal stored = principal;
    stored.token = true;
    fTokens.insert(principal.name, {stored, id, hash});
    fTokenIds.insert(id, principal.name);
    // The full token is returned in clear; the store keeps only its hash, so this is the one time
    // the caller can get it.
    return token;
}

bool TUserStore::RemoveToken(const QString& name) {
    const auto it = fTokens.find(name);
    if (it == fTokens.end())
        return false;
    // The id index is updated from the record before the record is erased.
    fTokenIds.remove(it->id);
    fTokens.erase(it);
    return true;
}
