// quarvel-server's parts without sockets: output ranges, the configuration's checks, the users file
// (round trip, mode 0600, hand-edited and broken files), the login throttle and session expiry on a
// clock the test moves, API tokens, the authorisation, the request decoding, and the API's answers
// for what the end-to-end test cannot reach cheaply (methods, the WebSocket-only path).

#include "server/uServerApi.h"
#include "server/uServerAudit.h"
#include "server/uServerAuth.h"
#include "server/uServerConfig.h"
#include "server/uServerHubs.h"
#include "server/uServerRequest.h"
#include "server/uServerUsers.h"
#include "test_main.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace tst_server_units {

namespace {

// Read and write for the owner, nothing for anyone else.
bool IsOwnerOnly(const QString& path) {
    // Passes only when the owner can read and write, the owner has no execute bit, and every group
    // and other bit is clear, which is mode 0600.
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    return (permissions & others) == 0 && !(permissions & QFileDevice::ExeOwner) &&
           (permissions & QFileDevice::ReadOwner) && (permissions & QFileDevice::WriteOwner);
}

// QVERIFY and QCOMPARE return from this helper on failure; the failure is still recorded against
// the running test. The size comparison checks that every byte was written, not just some.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Two hubs with a fixed state.
class TFixedHubs : public IServerHubs {
public:
    // Hubs "a" and "b" are the only ones known. Each lookup below checks this list and gives
    // nullopt for any other name, which apiAnswers expects the API to turn into 404 for hub "c".
    QStringList HubNames() const override { return {QStringLiteral("a"), QStringLiteral("b")}; }
    std::optional<QJsonObject> HubSummary(const QString& name) const override {
        if (!HubNames().contains(name))
            return std::nullopt;
        return QJsonObject{{QStringLiteral("name"), name}};
    }
    std::optional<QJsonObject> HubState(const QString& name) const override {
        if (!HubNames().contains(name))
            return std::nullopt;
        return QJsonObject{{QStringLiteral("status"), QJsonObject{{QStringLiteral("name"), name}}}};
    }
    // Hub a has 8 inputs and 8 outputs, output 2 on air; b has not described itself. A change is
    // kept (not sent anywhere) and answered at once with its count.
    std::optional<THubPortCounts> PortCounts(const QString& name, TPortLevel) const override {
        // An unknown hub gives nullopt. Hub b gets a default-constructed count, and the "not
        // described" row of apiChanges expects the API to answer that with 503 before anything is
        // sent.
        if (!HubNames().contains(name))
            return std::nullopt;
        return name == QLatin1String("a") ? THubPortCounts{8, 8} : THubPortCounts{};
    }
    // Hub and level are ignored. Each route aimed at output 2 adds a 2. A body routing output 2
    // therefore reports a protected output, and the "on air" rows expect 409 unless
    // confirm_protected is true.
    QList<int> ProtectedAmong(const QString&, const QList<TRouteBodyItem>& routes,
                              TPortLevel) const override {
        QList<int> onAir;
        for (const TRouteBodyItem& route : routes)
            if (route.output == 2)
                onAir.append(2);
        return onAir;
    }
    // Each change only records who asked and how many entries, then answers through Answer. A body
    // with one route is recorded as "routes 1 by olga (api)".
    void SendRoutes(const QString& name, const TServerRequester& who, const TRoutesBody& body,
                    THubDone done) override {
        Answer(name, who, QStringLiteral("routes"), int(body.routes.size()), done);
    }
    void SetLabels(const QString& name, const TServerRequester& who, const TLabelsBody& body,
                   THubDone done) override {
        Answer(name, who, QStringLiteral("labels"), int(body.labels.size()), done);
    }
    void SetLocks(const QString& name, const TServerRequester& who, const TLocksBody& body,
                  THubDone done) override {
        Answer(name, who, QStringLiteral("locks"), int(body.locks.size()), done);
    }
    std::optional<QStringList> Salvos(const QString& name) const override {
        if (!HubNames().contains(name))
            return std::nullopt;
        return QStringList{QStringLiteral("Evening")};
    }
    // Only "Evening" has routes, whatever the hub. The apiChanges rows expect olga, limited to
    // outputs 1-4, to be refused this salvo with 403, while admin takes it.
    std::optional<QList<TRouteBodyItem>> SalvoRoutes(const QString&, const QString& salvo,
                                                     QString&) const override {
        if (salvo != QLatin1String("Evening"))
            return std::nullopt;
        return QList<TRouteBodyItem>{{1, 1}, {5, 2}};
    }
    // The count is fixed at 2, matching the two routes SalvoRoutes gives for "Evening". The
    // apiChanges row therefore expects "salvo 2 by admin (api)".
    void TakeSalvo(const QString& name, const TServerRequester& who, const QString&, bool,
                   THubDone done) override {
        Answer(name, who, QStringLiteral("salvo"), 2, done);
    }
    void UndoLast(const QString& name, const TServerRequester& who, bool redo, bool, THubDone done) override {
        Answer(name, who, redo ? QStringLiteral("redo") : QStringLiteral("undo"), 1, done);
    }
    // The array holds nothing but the limit the API passed in. apiHistoryLimit reads it back to
    // see which limit the API chose: HistoryDefault when no query is given, and 7 for "limit=7".
    std::optional<QJsonArray> History(const QString& name, int limit) const override {
        if (!HubNames().contains(name))
            return std::nullopt;
        return QJsonArray{limit};
    }

    // Every answered change appends one line. apiChanges builds a fresh TFixedHubs for each row
    // and compares the whole list with that row's one expected line, or with an empty list when
    // the change must be refused before it reaches the hubs.
    QStringList asked; // "routes 3 by olga (api)"

private:
    // done is called before returning with status 200 and the count as "total". The change is
    // therefore answered within the same api.Handle call that the test checks right after.
    void Answer(const QString&, const TServerRequester& who, const QString& what, int count, THubDone& done) {
        asked.append(QStringLiteral("%1 %2 by %3").arg(what).arg(count).arg(who.OriginText()));
        done({200, {{QStringLiteral("total"), count}}});
    }
};

// The outputs text must parse, because the optional is dereferenced unchecked. Empty text means
// every output, as the "empty: every output" row of ranges shows.
TPrincipal Principal(const QString& name, TServerRole role, const QStringList& hubs = {},
                     const QString& outputs = QString()) {
    TPrincipal principal;
    principal.name = name;
    principal.role = role;
    principal.hubs = hubs;
    principal.outputs = *TOutputRanges::Parse(outputs);
    return principal;
}

} // namespace

// Each private slot is one QtTest test function. A slot named X_data supplies the rows for slot X,
// which reads them with QFETCH.
class TestServerUnits : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this once before the first test function, and a failure here ends the run. Every
    // later HashSecret, VerifySecret, AddToken and Login call comes after it.
    void initTestCase() { QVERIFY(InitServerCrypto()); }

    // The normal, inside and outside columns are read only for valid rows. Invalid rows fill them
    // with empty values that ranges never fetches.
    void ranges_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("normal");
        QTest::addColumn<QList<int>>("inside");
        QTest::addColumn<QList<int>>("outside");
        // Empty text parses to every output. 1 and 65535 are inside, 0 and -1 outside, and Text()
        // writes the empty string back.
        QTest::newRow("empty: every output") << "" << true << "" << QList<int>{1, 65535} << QList<int>{0, -1};
        QTest::newRow("issue example")
            << "1-16,33" << true << "1-16,33" << QList<int>{1, 16, 33} << QList<int>{0, 17, 32, 34};
        // Parsing trims blanks, sorts and merges. 1-9 and 10-16 touch, so they join into 1-16, and
        // 12-14 already lies inside. 33 stays apart, which gives "1-16,33", so 17 is outside.
        QTest::newRow("blanks, order, overlap, adjacency")
            << " 33 , 10-16,1-9, 12-14" << true << "1-16,33" << QList<int>{1, 9, 10, 33} << QList<int>{17};
        QTest::newRow("one number") << "7" << true << "7" << QList<int>{7} << QList<int>{6, 8};
        QTest::newRow("highest") << "65535" << true << "65535" << QList<int>{65535} << QList<int>{65534};
        QTest::newRow("zero") << "0-3" << false << "" << QList<int>{} << QList<int>{};
        QTest::newRow("beyond the bound") << "1-65536" << false << "" << QList<int>{} << QList<int>{};
        QTest::newRow("backwards") << "16-1" << false << "" << QList<int>{} << QList<int>{};
        QTest::newRow("empty part") << "1,,2" << false << "" << QList<int>{} << QList<int>{};
        QTest::newRow("open range") << "5-" << false << "" << QList<int>{} << QList<int>{};
        QTest::newRow("sign") << "+5" << false << "" << QList<int>{} << QList<int>{};
        QTest::newRow("letters") << "1-x" << false << "" << QList<int>{} << QList<int>{};
        QTest::newRow("two dashes") << "1-2-3" << false << "" << QList<int>{} << QList<int>{};
        // Even numbers 2, 4, … 2·(RangeLimit+1) are never adjacent, so no two merge. The text
        // keeps exactly RangeLimit+1 separate ranges, one over the limit.
        QStringList many;
        for (int k = 1; k <= TOutputRanges::RangeLimit + 1; ++k)
            many.append(QString::number(2 * k));
        QTest::newRow("too many ranges") << many.join(u',') << false << "" << QList<int>{} << QList<int>{};
        QTest::newRow("too long") << QString(TOutputRanges::TextLimit + 1, u'1') << false << ""
                                  << QList<int>{} << QList<int>{};
    }
    // An invalid row must also leave a non-empty error. A valid row checks the normal text and
    // membership, then parses its own output again to show that writing back and reading gives the
    // same text.
    void ranges() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QString error;
        const std::optional<TOutputRanges> ranges = TOutputRanges::Parse(text, &error);
        QCOMPARE(ranges.has_value(), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QFETCH(QString, normal);
        QFETCH(QList<int>, inside);
        QFETCH(QList<int>, outside);
        QCOMPARE(ranges->Text(), normal);
        for (int n : inside)
            QVERIFY2(ranges->Contains(n), qPrintable(QString::number(n)));
        for (int n : outside)
            QVERIFY2(!ranges->Contains(n), qPrintable(QString::number(n)));
        QCOMPARE(TOutputRanges::Parse(ranges->Text())->Text(), normal); // written back, read the same
    }

    // Each problems entry is a substring that must appear somewhere in the problems
    // LoadServerConfig reports. An empty list means the file must load with no problem at all.
    void config_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("problems"); // each a part of one problem; empty: valid
        QTest::newRow("issue example")
            << QByteArray("[server]\nlisten=127.0.0.1:8080\nusers=users.ini\nsalvos=salvos\n"
                          "[hub/studio-a]\naddress=10.0.0.5:9990\n")
            << QStringList{};
        // Listening on an address other than loopback without TLS is a problem unless
        // allow_plain_http is set. The next row shows that setting it makes the same listen line
        // valid.
        QTest::newRow("beyond loopback without TLS")
            << QByteArray("[server]\nlisten=0.0.0.0:8080\n") << QStringList{"allow_plain_http"};
        QTest::newRow("beyond loopback, plain HTTP allowed")
            << QByteArray("[server]\nlisten=0.0.0.0:8080\nallow_plain_http=true\n") << QStringList{};
        QTest::newRow("IPv6 loopback") << QByteArray("[server]\nlisten=\"[::1]:0\"\n") << QStringList{};
        QTest::newRow("IPv6 beyond loopback")
            << QByteArray("[server]\nlisten=\"[::]:8080\"\n") << QStringList{"allow_plain_http"};
        QTest::newRow("allow_plain_http not a truth value")
            << QByteArray("[server]\nallow_plain_http=maybe\n") << QStringList{"allow_plain_http"};
        QTest::newRow("certificate without key")
            << QByteArray("[server]\ntls_certificate=server.crt\n") << QStringList{"tls_key"};
        // Both missing file names are reported from one load, so problems are collected rather
        // than stopping at the first.
        QTest::newRow("TLS files missing") << QByteArray("[server]\ntls_certificate=no.crt\ntls_key=no.key\n")
                                           << QStringList{"no.crt", "no.key"};
        QTest::newRow("listen not an address")
            << QByteArray("[server]\nlisten=example.org:80\n") << QStringList{"listen:"};
        QTest::newRow("listen port too large")
            << QByteArray("[server]\nlisten=127.0.0.1:65536\n") << QStringList{"65536"};
        QTest::newRow("misspelt key") << QByteArray("[server]\ntls_cert=a\n") << QStringList{"tls_cert"};
        QTest::newRow("unknown section") << QByteArray("[hubs]\nx=1\n") << QStringList{"[hubs]"};
        QTest::newRow("hub without address") << QByteArray("[hub/a]\n") << QStringList{"[hub/a]: address"};
        QTest::newRow("protected outputs and the audit log")
            << QByteArray("[server]\naudit=logs/audit.log\n[hub/a]\naddress=10.0.0.5\nprotected=1-4, 9\n")
            << QStringList{};
        QTest::newRow("protected outputs not ranges")
            << QByteArray("[hub/a]\naddress=10.0.0.5\nprotected=1-x\n") << QStringList{"[hub/a]: protected:"};
        QTest::newRow("hub port not a number")
            << QByteArray("[hub/a]\naddress=10.0.0.5:99999\n") << QStringList{"99999"};
        QTest::newRow("hub name not allowed")
            << QByteArray("[hub/a%20b]\naddress=10.0.0.5\n") << QStringList{"hub name"};
        // One load reports all four faults: the plain-HTTP listen, the unknown key foo, the hub's
        // missing address and its unknown key port.
        QTest::newRow("every problem named")
            << QByteArray("[server]\nlisten=0.0.0.0:1\nfoo=1\n[hub/a]\nport=2\n")
            << QStringList{"allow_plain_http", "foo", "address is missing", "unknown key port"};
    }
    // The ini is written into a temporary folder, so paths in it are resolved against that folder.
    // ok must agree both with the expected list being empty and with nothing being found.
    void config() {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, problems);
        QTemporaryDir dir;
        const QString file = dir.filePath("server.ini");
        WriteFile(file, ini);
        TServerConfig config;
        QStringList found;
        const bool ok = LoadServerConfig(file, config, found);
        QCOMPARE(ok, problems.isEmpty());
        QCOMPARE(ok, found.isEmpty());
        for (const QString& part : problems)
            QVERIFY2(found.join(u'\n').contains(part), qPrintable(part + " not in: " + found.join(" | ")));
        if (problems.isEmpty() && ini.contains("salvos"))
            QCOMPARE(config.salvosFolder, dir.filePath("salvos")); // relative to the file
        // Rows without a users= line expect users.ini in the config file's folder too, so that is
        // the default. audit.log is likewise the default audit file when no audit= is given.
        if (problems.isEmpty())
            QCOMPARE(config.usersFile, dir.filePath("users.ini"));
        if (problems.isEmpty())
            QCOMPARE(config.auditFile, dir.filePath(ini.contains("audit=") ? "logs/audit.log" : "audit.log"));
        // "1-4, 9" becomes the pairs {1,4} and {9,9}: a single number is stored as a range whose
        // ends are equal.
        if (problems.isEmpty() && ini.contains("protected"))
            QCOMPARE(config.hubs.at(0).protectedOutputs, (QList<QPair<int, int>>{{1, 4}, {9, 9}}));
    }

    // b is written before a, yet hubs[0] is a. A bracketed IPv6 address with a port splits into
    // "::1" and "9991". Hub b, given no port, gets 9990.
    void configHubsAndUnreadable() {
        QTemporaryDir dir;
        WriteFile(dir.filePath("server.ini"), "[hub/b]\naddress=10.0.0.6\n[hub/a]\naddress=\"[::1]:9991\"\n");
        TServerConfig config;
        QStringList problems;
        QVERIFY(LoadServerConfig(dir.filePath("server.ini"), config, problems));
        QCOMPARE(config.hubs.size(), 2);
        QCOMPARE(config.hubs[0].name, "a");
        QCOMPARE(config.hubs[0].address, "::1");
        QCOMPARE(config.hubs[0].port, "9991");
        QCOMPARE(config.hubs[1].port, "9990");
        // problems is not cleared between the two loads, so only its last entry is checked for the
        // missing file's name.
        QVERIFY(!LoadServerConfig(dir.filePath("missing.ini"), config, problems));
        QVERIFY(problems.last().contains("missing.ini"));
    }

    // alice has hubs and outputs, victor has neither, and robot is an API token kept under its own
    // name. All are saved, checked for mode 0600, and read into a second store.
    void usersRoundTrip() {
        QTemporaryDir dir;
        const QString path = dir.filePath("users.ini");
        TUserStore store;
        store.SetUser(Principal("alice", TServerRole::srOperator, {"studio-a", "b"}, "1-16,33"),
                      HashSecret("pw a"));
        store.SetUser(Principal("victor", TServerRole::srViewer), HashSecret("pw v"));
        QString error;
        // AddToken returns the full token text once. The store keeps only a hash of it, which
        // VerifySecret checks later. A second token under an existing name gives an empty result
        // and an error naming it.
        const QByteArray token = store.AddToken(Principal("robot", TServerRole::srAdmin), error);
        QCOMPARE(token.size(), ApiTokenLength);
        QVERIFY(store.AddToken(Principal("robot", TServerRole::srViewer), error).isEmpty()); // name taken
        QVERIFY(error.contains("robot"));
        QVERIFY2(store.Save(path, error), qPrintable(error));
        QVERIFY(IsOwnerOnly(path));
        const QByteArray text = [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // A token is "qvt_" (4 bytes), 16 hex digits and "_", so mid(21) is the part after the id.
        // Neither it, the whole token, nor a plain password may appear in the saved file.
        QVERIFY(!text.contains("pw a") && !text.contains(token) && !text.contains(token.mid(21)));

        TUserStore loaded;
        QStringList problems;
        QVERIFY2(loaded.Load(path, problems), qPrintable(problems.join('\n')));
        // UserNames lists only users; the token robot is not among them and is reached through
        // TokenById.
        QCOMPARE(loaded.UserNames(), (QStringList{"alice", "victor"}));
        const TUserRecord* alice = loaded.User("alice");
        QVERIFY(alice);
        QCOMPARE(alice->principal.role, TServerRole::srOperator);
        QCOMPARE(alice->principal.hubs, (QStringList{"studio-a", "b"}));
        QCOMPARE(alice->principal.outputs.Text(), "1-16,33");
        QVERIFY(VerifySecret(alice->passwordHash, "pw a"));
        QVERIFY(!VerifySecret(alice->passwordHash, "pw v"));
        // ApiTokenId takes the id part out of the token text, and TokenById finds the record by
        // it. The loaded principal carries the token flag.
        const TTokenRecord* robot = loaded.TokenById(ApiTokenId(token));
        QVERIFY(robot);
        QCOMPARE(robot->principal.name, "robot");
        QVERIFY(robot->principal.token);
        QVERIFY(VerifySecret(robot->hash, token));

        // Removing and saving again keeps the mode; a missing file is an empty store.
        QVERIFY(loaded.RemoveUser("victor"));
        QVERIFY(!loaded.RemoveUser("victor"));
        QVERIFY(loaded.Save(path, error));
        QVERIFY(IsOwnerOnly(path));
        TUserStore empty;
        // A file that does not exist loads as an empty store with success.
        QVERIFY(empty.Load(dir.filePath("none.ini"), problems));
        QVERIFY(empty.UserNames().isEmpty());
    }

    // QSettings reads an unquoted "a,b" as a list. The store still takes hubs as two names and
    // outputs "1-4,9" as the same ranges as the quoted form.
    void usersFileByHand() {
        QTemporaryDir dir;
        const QString path = dir.filePath("users.ini");
        // Unquoted commas (QSettings reads a list) and hubs split by commas are read as meant.
        const QByteArray hash = HashSecret("pw");
        // The hash is put in unquoted here; in the next file cid's hash is quoted, and both forms
        // are read.
        WriteFile(path, "[user/ann]\nrole=operator\nhubs=a,b\noutputs=1-4,9\npassword=" + hash + "\n");
        TUserStore store;
        QStringList problems;
        QVERIFY2(store.Load(path, problems), qPrintable(problems.join('\n')));
        QCOMPARE(store.User("ann")->principal.hubs, (QStringList{"a", "b"}));
        QCOMPARE(store.User("ann")->principal.outputs.Text(), "1-4,9");
        QVERIFY(VerifySecret(store.User("ann")->passwordHash, "pw"));

        // Anything else than an Argon2id hash, an unknown role, a bad range: each named.
        WriteFile(path, "[user/bob]\nrole=root\npassword=5f933566e6a228758725650790720349\n"
                        "[user/cid]\nrole=viewer\noutputs=0\npassword=\"" +
                            hash + "\"\n[token/t]\nrole=viewer\n");
        problems.clear();
        // Load fails, and each broken section is named with its prefix. bob has an unknown role
        // and a password that is not an Argon2id hash, cid has the invalid output 0, and token t
        // lacks both hash and id.
        QVERIFY(!store.Load(path, problems));
        const QString all = problems.join('\n');
        for (const char* part : {"[user/bob]: role", "[user/bob]: password is not an Argon2id hash",
                                 "[user/cid]: outputs", "[token/t]: hash", "[token/t]: id"})
            QVERIFY2(all.contains(QLatin1String(part)), qPrintable(QString(part) + " not in " + all));
        // Sections with problems are not loaded, so neither bob nor cid can be found afterwards.
        QVERIFY(!store.User("bob") && !store.User("cid"));
    }

    void apiTokenIds_data() {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("valid");
        // "qvt_" plus 16 lower-case hex digits, "_" and 64 letters is 4 + 16 + 1 + 64 = 85 bytes;
        // each other row changes one thing about it.
        const QByteArray good = "qvt_0123456789abcdef_" + QByteArray(64, 'a');
        QTest::newRow("good") << good << true;
        QTest::newRow("short") << good.chopped(1) << false;
        QTest::newRow("upper-case hex") << QByteArray(good).replace("abcdef", "ABCDEF") << false;
        QTest::newRow("other prefix") << QByteArray(good).replace("qvt_", "qvx_") << false;
        // Byte 20 is the "_" after the 16 hex digits (bytes 4 to 19). Replacing it leaves the
        // length unchanged but removes the separator.
        QTest::newRow("no separator") << QByteArray(good).replace(20, 1, "a") << false;
        // Sixty-four letters is the length of a session token from Login, which has no id part and
        // so gives an empty ApiTokenId.
        QTest::newRow("session token") << QByteArray(64, 'a') << false;
    }
    void apiTokenIds() {
        QFETCH(QByteArray, token);
        QFETCH(bool, valid);
        QCOMPARE(ApiTokenId(token).isEmpty(), !valid);
    }

    // The throttle reads time only through the lambda, which captures now by reference, so moving
    // now moves the throttle's clock.
    void throttle() {
        qint64 now = 1000000;
        TLoginThrottle throttle([&] { return now; });
        // FailureLimit - 1 failures leave the address free, and the FailureLimit-th blocks it,
        // with now unchanged.
        for (int k = 1; k < TLoginThrottle::FailureLimit; ++k)
            throttle.Failed("10.0.0.1");
        QVERIFY(!throttle.IsBlocked("10.0.0.1"));
        throttle.Failed("10.0.0.1");
        QVERIFY(throttle.IsBlocked("10.0.0.1"));
        QVERIFY(!throttle.IsBlocked("10.0.0.2")); // by address
        // The block lasts BlockMs from the failure that caused it: at BlockMs - 1 it still holds,
        // and one more millisecond ends it.
        now += TLoginThrottle::BlockMs - 1;
        QVERIFY(throttle.IsBlocked("10.0.0.1"));
        now += 1;
        QVERIFY(!throttle.IsBlocked("10.0.0.1"));
        // Failures further apart than the window never add up to a block.
        for (int k = 0; k < 3 * TLoginThrottle::FailureLimit; ++k) {
            throttle.Failed("10.0.0.3");
            now += TLoginThrottle::WindowMs / (TLoginThrottle::FailureLimit - 1) + 1;
        }
        QVERIFY(!throttle.IsBlocked("10.0.0.3"));
    }

    // alice is the only user. Both a wrong password and an unknown name must give the same
    // outcome, loBadCredentials.
    void sessions() {
        TUserStore users;
        users.SetUser(Principal("alice", TServerRole::srOperator), HashSecret("right"));
        qint64 now = 5000;
        TServerAuth auth(users, [&] { return now; });
        QCOMPARE(auth.Login("127.0.0.1", "alice", "wrong").outcome, TLoginOutcome::loBadCredentials);
        QCOMPARE(auth.Login("127.0.0.1", "nobody", "right").outcome, TLoginOutcome::loBadCredentials);
        const TLoginResult login = auth.Login("127.0.0.1", "alice", "right");
        QCOMPARE(login.outcome, TLoginOutcome::loOk);
        // A session token is 64 bytes. The same value is accepted both as a session and as a
        // bearer token.
        QCOMPARE(login.token.size(), 64);
        QCOMPARE(login.principal.name, "alice");
        QVERIFY(auth.Session(login.token));
        QVERIFY(auth.Bearer("127.0.0.1", login.token)); // the same value as a bearer token
        // The first byte is changed to a letter that differs from the original, so the token is
        // one byte off and must not match.
        QVERIFY(!auth.Session(QByteArray(login.token).replace(0, 1, login.token[0] == 'a' ? "b" : "a")));

        // Idle expiry: each use moves it on; 12 h without one ends the session.
        now += TServerAuth::SessionIdleMs - 1;
        QVERIFY(auth.Session(login.token));
        now += TServerAuth::SessionIdleMs - 1;
        QVERIFY(auth.Session(login.token));
        now += TServerAuth::SessionIdleMs;
        QVERIFY(!auth.Session(login.token));

        // A new login gives a new token. Logout succeeds once, and the session and a second logout
        // then fail.
        const TLoginResult again = auth.Login("127.0.0.1", "alice", "right");
        QVERIFY(auth.Logout(again.token));
        QVERIFY(!auth.Session(again.token));
        QVERIFY(!auth.Logout(again.token));

        // Throttled: even the right password is refused, without being checked.
        for (int k = 0; k < TLoginThrottle::FailureLimit; ++k)
            auth.Login("10.1.1.1", "alice", "wrong");
        QCOMPARE(auth.Login("10.1.1.1", "alice", "right").outcome, TLoginOutcome::loThrottled);
        QCOMPARE(auth.Login("10.1.1.2", "alice", "right").outcome, TLoginOutcome::loOk);
    }

    void apiTokens() {
        TUserStore users;
        QString error;
        // The token is an operator's, limited to hub a and outputs 1-4. now stays at 0 throughout,
        // because nothing here expires.
        const QByteArray token =
            users.AddToken(Principal("robot", TServerRole::srOperator, {"a"}, "1-4"), error);
        qint64 now = 0;
        TServerAuth auth(users, [&] { return now; });
        const std::optional<TPrincipal> robot = auth.Bearer("127.0.0.1", token);
        QVERIFY(robot);
        QCOMPARE(robot->name, "robot");
        QVERIFY(robot->token);
        QVERIFY(auth.Bearer("127.0.0.1", token)); // again, from the checked digest
        QByteArray forged = token;
        // The last byte of the token is flipped between '0' and '1', so the id is unchanged but
        // the secret part no longer matches its hash.
        forged[ApiTokenLength - 1] = forged[ApiTokenLength - 1] == '0' ? '1' : '0';
        QVERIFY(!auth.Bearer("127.0.0.1", forged));
        // The secret part is kept but the id is changed to one that no record has, so lookup fails
        // before any hash is checked.
        QVERIFY(!auth.Bearer("127.0.0.1", "qvt_ffffffffffffffff_" + token.mid(21))); // unknown id
        QVERIFY(!auth.Logout(token)); // an API token is no session
        // Wrong tokens count as failed logins of the address.
        for (int k = 1; k < TLoginThrottle::FailureLimit; ++k)
            auth.Bearer("10.0.0.9", forged);
        QVERIFY(!auth.IsThrottled("10.0.0.9"));
        auth.Bearer("10.0.0.9", forged);
        QVERIFY(auth.IsThrottled("10.0.0.9"));
        QVERIFY(auth.Bearer("10.0.0.9", token)); // a token checked before still passes
        // RemoveToken works by name. Afterwards the id finds nothing, and the token checked
        // earlier is refused.
        QVERIFY(users.RemoveToken("robot"));
        QVERIFY(!users.TokenById(ApiTokenId(token)));
        QVERIFY(!auth.Bearer("127.0.0.1", token));
    }

    // Roles and actions are carried as int columns and cast back to the enums in authorisation().
    void authorisation_data() {
        QTest::addColumn<int>("role");
        QTest::addColumn<QStringList>("hubs");
        QTest::addColumn<QString>("outputs");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("hub");
        QTest::addColumn<int>("output");
        QTest::addColumn<bool>("allowed");
        const int viewer = int(TServerRole::srViewer), op = int(TServerRole::srOperator),
                  admin = int(TServerRole::srAdmin);
        const int read = int(TServerAction::saRead), change = int(TServerAction::saChange),
                  force = int(TServerAction::saForceUnlock), administer = int(TServerAction::saAdminister);
        // An empty hubs list lets the viewer read hub a, and empty outputs let the operator change
        // output 40, so empty means every hub or every output. Output 0 fills the read and
        // administer rows.
        QTest::newRow("viewer reads") << viewer << QStringList{} << "" << read << "a" << 0 << true;
        QTest::newRow("viewer changes") << viewer << QStringList{} << "" << change << "a" << 1 << false;
        QTest::newRow("viewer limited to b reads a")
            << viewer << QStringList{"b"} << "" << read << "a" << 0 << false;
        QTest::newRow("operator in range") << op << QStringList{} << "1-16,33" << change << "a" << 16 << true;
        QTest::newRow("operator out of range")
            << op << QStringList{} << "1-16,33" << change << "a" << 17 << false;
        QTest::newRow("operator on its hub") << op << QStringList{"a"} << "" << change << "a" << 40 << true;
        QTest::newRow("operator on another hub")
            << op << QStringList{"a"} << "" << change << "b" << 1 << false;
        QTest::newRow("operator forces an unlock") << op << QStringList{} << "" << force << "a" << 1 << false;
        QTest::newRow("operator administers") << op << QStringList{} << "" << administer << "" << 0 << false;
        // An admin limited to hub b and output 1 may still force an unlock of output 9 on hub a,
        // so for this action the admin is not held to those limits.
        QTest::newRow("admin forces an unlock")
            << admin << QStringList{"b"} << "1" << force << "a" << 9 << true;
        QTest::newRow("admin administers") << admin << QStringList{} << "" << administer << "" << 0 << true;
    }
    void authorisation() {
        QFETCH(int, role);
        QFETCH(QStringList, hubs);
        QFETCH(QString, outputs);
        QFETCH(int, action);
        QFETCH(QString, hub);
        QFETCH(int, output);
        QFETCH(bool, allowed);
        const TPrincipal principal = Principal("p", TServerRole(role), hubs, outputs);
        // An empty refusal means allowed; otherwise it carries the reason.
        const QString refusal = AuthorisationRefusal(principal, TServerAction(action), hub, output);
        QCOMPARE(refusal.isEmpty(), allowed);
    }

    void paths_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("segments");
        // The path must begin with exactly /api/v1, ending at a segment boundary: /api/v10 is
        // refused. A trailing slash is dropped, an empty segment in the middle is refused, and the
        // API root gives no segments.
        QTest::newRow("root of the API") << QByteArray("/api/v1") << true << QStringList{};
        QTest::newRow("hubs") << QByteArray("/api/v1/hubs") << true << QStringList{"hubs"};
        QTest::newRow("trailing slash") << QByteArray("/api/v1/hubs/") << true << QStringList{"hubs"};
        QTest::newRow("hub") << QByteArray("/api/v1/hubs/studio-a") << true
                             << QStringList{"hubs", "studio-a"};
        // Segments are split before being percent-decoded, so %2F becomes a "/" inside one
        // segment, and bytes that are not UTF-8 are refused.
        QTest::newRow("encoded slash stays in its segment")
            << QByteArray("/api/v1/hubs/a%2Fb") << true << QStringList{"hubs", "a/b"};
        QTest::newRow("UTF-8") << QByteArray("/api/v1/hubs/%C3%A9") << true << QStringList{"hubs", "é"};
        QTest::newRow("not UTF-8") << QByteArray("/api/v1/hubs/%FF") << false << QStringList{};
        QTest::newRow("byte-order mark kept") << QByteArray("/api/v1/hubs/%EF%BB%BF..") << true
                                              << QStringList{"hubs", QString(QChar(0xFEFF)) + ".."};
        QTest::newRow("dot dot") << QByteArray("/api/v1/hubs/..") << false << QStringList{};
        QTest::newRow("encoded dot dot") << QByteArray("/api/v1/hubs/%2E%2E") << false << QStringList{};
        QTest::newRow("empty segment") << QByteArray("/api/v1//hubs") << false << QStringList{};
        QTest::newRow("other prefix") << QByteArray("/api/v10/hubs") << false << QStringList{};
        QTest::newRow("outside the API") << QByteArray("/index.html") << false << QStringList{};
        // "/api/v1/" plus RequestPathLimit letters is 8 bytes over the limit.
        QTest::newRow("too long") << "/api/v1/" + QByteArray(RequestPathLimit, 'a') << false << QStringList{};
    }
    void paths() {
        QFETCH(QByteArray, path);
        QFETCH(bool, valid);
        const std::optional<QStringList> segments = ApiPathSegments(path);
        QCOMPARE(segments.has_value(), valid);
        if (valid) {
            QFETCH(QStringList, segments);
            // ApiPathSegments is called again for the value; valid rows expect the same segments
            // both times.
            QCOMPARE(*ApiPathSegments(path), segments);
        }
    }

    void credentials() {
        // The value is trimmed of blanks, and the name must match a whole cookie name, so
        // "xquarvel_session" does not count.
        QCOMPARE(CookieValue("a=1; quarvel_session=abc ; b=2", "quarvel_session"), "abc");
        QCOMPARE(CookieValue("xquarvel_session=abc", "quarvel_session"), "");
        QCOMPARE(CookieValue("", "quarvel_session"), "");
        // The scheme "Bearer" is matched in either letter case, blanks around the token are
        // trimmed, and another scheme or a missing token gives empty.
        QCOMPARE(BearerToken("Bearer tok"), "tok");
        QCOMPARE(BearerToken("bearer  tok "), "tok");
        QCOMPARE(BearerToken("Basic dXNlcjpwdw=="), "");
        QCOMPARE(BearerToken("Bearer"), "");
    }

    void origins_data() {
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("same");
        // The scheme and host compare without regard to letter case and the port must match. Under
        // TLS only https matches. "null", an empty host, or a host the origin only begins with
        // never match.
        QTest::newRow("same") << QByteArray("http://127.0.0.1:8080") << QByteArray("127.0.0.1:8080") << false
                              << true;
        QTest::newRow("letter case") << QByteArray("HTTP://Panel:8080") << QByteArray("panel:8080") << false
                                     << true;
        QTest::newRow("other port") << QByteArray("http://127.0.0.1:8081") << QByteArray("127.0.0.1:8080")
                                    << false << false;
        QTest::newRow("other site") << QByteArray("http://evil.example") << QByteArray("127.0.0.1:8080")
                                    << false << false;
        QTest::newRow("scheme under TLS")
            << QByteArray("http://panel") << QByteArray("panel") << true << false;
        QTest::newRow("https under TLS")
            << QByteArray("https://panel") << QByteArray("panel") << true << true;
        QTest::newRow("null") << QByteArray("null") << QByteArray("panel") << false << false;
        QTest::newRow("no host") << QByteArray("http://") << QByteArray("") << false << false;
        QTest::newRow("prefix of a longer host")
            << QByteArray("http://panel") << QByteArray("panel.evil") << false << false;
    }
    void origins() {
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, host);
        QFETCH(bool, tls);
        QFETCH(bool, same);
        QCOMPARE(IsSameOrigin(origin, host, tls), same);
    }

    void loginBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        // A body is valid only as a JSON object with user and password as text, and a password of
        // at most LoginPasswordLimit characters. Every refusal leaves an error, and success leaves
        // none.
        QTest::newRow("good") << QByteArray("{\"user\":\"a\",\"password\":\"p\"}") << true;
        QTest::newRow("not JSON") << QByteArray("user=a&password=p") << false;
        QTest::newRow("array") << QByteArray("[\"a\",\"p\"]") << false;
        QTest::newRow("number as password") << QByteArray("{\"user\":\"a\",\"password\":1}") << false;
        QTest::newRow("no password") << QByteArray("{\"user\":\"a\"}") << false;
        QTest::newRow("password too long")
            << QByteArray("{\"user\":\"a\",\"password\":\"" + QByteArray(LoginPasswordLimit + 1, 'x') + "\"}")
            << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void loginBodies() {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QString error;
        QCOMPARE(DecodeLoginBody(body, error).has_value(), valid);
        QCOMPARE(error.isEmpty(), valid);
    }

    void routeBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: valid
        // Bodies are decoded against 12 inputs and 12 outputs. Numbers must be whole JSON numbers,
        // not text, an output may appear only once, and an empty route list is refused.
        QTest::newRow("issue example")
            << QByteArray("{\"level\":\"video\",\"routes\":[{\"output\":3,\"input\":7}]}") << "";
        QTest::newRow("level left out, confirmed")
            << QByteArray("{\"routes\":[{\"output\":1,\"input\":1}],\"confirm_protected\":true}") << "";
        QTest::newRow("unknown level")
            << QByteArray("{\"level\":\"audio\",\"routes\":[{\"output\":1,\"input\":1}]}") << "level";
        QTest::newRow("output 0") << QByteArray("{\"routes\":[{\"output\":0,\"input\":1}]}") << "output";
        QTest::newRow("output beyond")
            << QByteArray("{\"routes\":[{\"output\":13,\"input\":1}]}") << "from 1 to 12";
        QTest::newRow("fraction") << QByteArray("{\"routes\":[{\"output\":1.5,\"input\":1}]}") << "whole";
        QTest::newRow("text number") << QByteArray("{\"routes\":[{\"output\":\"1\",\"input\":1}]}")
                                     << "output";
        QTest::newRow("input beyond") << QByteArray("{\"routes\":[{\"output\":1,\"input\":99}]}") << "input";
        QTest::newRow("twice") << QByteArray(
                                      "{\"routes\":[{\"output\":2,\"input\":1},{\"output\":2,\"input\":3}]}")
                               << "twice";
        QTest::newRow("no routes") << QByteArray("{\"routes\":[]}") << "routes";
        QTest::newRow("confirm not a truth value")
            << QByteArray("{\"routes\":[{\"output\":1,\"input\":1}],\"confirm_protected\":\"yes\"}")
            << "confirm_protected";
        QTest::newRow("truncated") << QByteArray("{\"routes\":[{\"output\":1") << "not JSON";
    }
    void routeBodies() {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QString found;
        // For a valid row error is empty, and QString::contains of an empty string is true, so
        // only success is checked. The first row is checked field by field.
        const std::optional<TRoutesBody> routes = DecodeRoutesBody(body, 12, 12, found);
        QCOMPARE(routes.has_value(), error.isEmpty());
        QVERIFY2(found.contains(error), qPrintable(found));
        if (routes && body.contains("\"output\":3")) {
            QCOMPARE(routes->routes.size(), 1);
            QCOMPARE(routes->routes[0].output, 3);
            QCOMPARE(routes->routes[0].input, 7);
            QCOMPARE(routes->level, TPortLevel::plVideo);
        }
    }

    void labelBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // The label text is kept as sent, "<b>" included, and an empty label is accepted. Output 3
        // and input 3 may both be renamed in one body, but output 3 twice may not.
        QTest::newRow("output and input")
            << QByteArray(
                   R"({"labels": [{"kind": "output", "number": 3, "label": "Program <b>"}, {"kind": "input", "number": 12, "label": ""}]})")
            << "";
        QTest::newRow("same number, both kinds")
            << QByteArray(
                   R"({"labels": [{"kind": "output", "number": 3, "label": "a"}, {"kind": "input", "number": 3, "label": "b"}]})")
            << "";
        QTest::newRow("twice")
            << QByteArray(
                   R"({"labels": [{"kind": "output", "number": 3, "label": "a"}, {"kind": "output", "number": 3, "label": "b"}]})")
            << "Output 3 is renamed twice";
        // A CR/LF pair is refused as line ends, and a tab as a control character.
        QTest::newRow("line end")
            << QByteArray("{\"labels\": [{\"kind\": \"output\", \"number\": 3, \"label\": \"a\\r\\nb\"}]}")
            << "line ends";
        QTest::newRow("tab")
            << QByteArray("{\"labels\": [{\"kind\": \"output\", \"number\": 3, \"label\": \"a\\tb\"}]}")
            << "control";
        QTest::newRow("too long") << "{\"labels\": [{\"kind\": \"output\", \"number\": 3, \"label\": \"" +
                                         QByteArray(LabelTextLimit + 1, 'x') + "\"}]}"
                                  << "at most 256";
        QTest::newRow("input beyond")
            << QByteArray(R"({"labels": [{"kind": "input", "number": 13, "label": "a"}]})") << "from 1 to 12";
        QTest::newRow("no kind") << QByteArray(R"({"labels": [{"number": 1, "label": "a"}]})") << "kind";
        QTest::newRow("label a number")
            << QByteArray(R"({"labels": [{"kind": "input", "number": 1, "label": 5}]})") << "text";
        QTest::newRow("empty list") << QByteArray(R"({"labels": []})") << "labels";
        QTest::newRow("entry not an object") << QByteArray(R"({"labels": [3]})") << "Each entry";
        // A level given as a number is refused by name.
        QTest::newRow("level")
            << QByteArray(R"({"level": 3, "labels": [{"kind": "input", "number": 1, "label": "a"}]})")
            << "level";
    }
    void labelBodies() {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QString found;
        const std::optional<TLabelsBody> labels = DecodeLabelsBody(body, 12, 12, found);
        QCOMPARE(labels.has_value(), error.isEmpty());
        QVERIFY2(found.contains(error), qPrintable(found));
        // Entries keep their order: the output label first with input false, then the input label
        // with input true.
        if (labels && body.contains("Program")) {
            QCOMPARE(labels->labels.size(), 2);
            QCOMPARE(labels->labels[0].input, false);
            QCOMPARE(labels->labels[0].number, 3);
            QCOMPARE(labels->labels[0].label, "Program <b>");
            QCOMPARE(labels->labels[1].input, true);
            QCOMPARE(labels->labels[1].label, QString());
        }
    }

    void lockBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // Rows that must be refused carry 0 here, which lockBodies never reads, because it checks
        // the operation only when decoding succeeds.
        QTest::addColumn<int>("operation"); // of the first entry
        QTest::newRow("lock") << QByteArray(R"({"locks": [{"output": 3, "operation": "lock"}]})") << ""
                              << int(TLockBodyOperation::lboLock);
        QTest::newRow("unlock") << QByteArray(R"({"locks": [{"output": 3, "operation": "unlock"}]})") << ""
                                << int(TLockBodyOperation::lboUnlock);
        QTest::newRow("force") << QByteArray(R"({"locks": [{"output": 12, "operation": "force_unlock"}]})")
                               << "" << int(TLockBodyOperation::lboForceUnlock);
        // Operation names are exact lower-case words, so "LOCK" is refused.
        QTest::newRow("letter case") << QByteArray(R"({"locks": [{"output": 3, "operation": "LOCK"}]})")
                                     << "operation" << 0;
        QTest::newRow("no operation") << QByteArray(R"({"locks": [{"output": 3}]})") << "operation" << 0;
        QTest::newRow("output beyond")
            << QByteArray(R"({"locks": [{"output": 13, "operation": "lock"}]})") << "from 1 to 12" << 0;
        QTest::newRow("twice")
            << QByteArray(
                   R"({"locks": [{"output": 3, "operation": "lock"}, {"output": 3, "operation": "unlock"}]})")
            << "twice" << 0;
        QTest::newRow("not a list") << QByteArray(R"({"locks": {"output": 3}})") << "locks" << 0;
    }
    void lockBodies() {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(int, operation);
        QString found;
        // Only an output count is given here, because locks apply to outputs alone.
        const std::optional<TLocksBody> locks = DecodeLocksBody(body, 12, found);
        QCOMPARE(locks.has_value(), error.isEmpty());
        QVERIFY2(found.contains(error), qPrintable(found));
        if (locks)
            QCOMPARE(int(locks->locks[0].operation), operation);
    }

    void namesAndLimits() {
        // Salvo names may hold blanks, colons and non-ASCII letters. They may not be empty, be
        // "..", start with a dot, contain either slash or a newline, or run to 129 characters.
        for (const QString& name :
             {QStringLiteral("Evening"), QStringLiteral("News 18:00"), QStringLiteral("Ä")})
            QVERIFY2(IsSalvoName(name), qPrintable(name));
        for (const QString& name :
             {QString(), QStringLiteral(".."), QStringLiteral(".hidden"), QStringLiteral("a/b"),
              QStringLiteral("a\\b"), QStringLiteral("a\nb"), QString(129, u'x')})
            QVERIFY2(!IsSalvoName(name), qPrintable(name));
        // The arguments are the query, the default and the highest allowed value. No limit gives
        // 100, and limits from 1 to 1000 are taken. 1001, 0, negatives, text, or a repeated limit
        // whose second value is bad give nullopt.
        QCOMPARE(QueryLimit("", 100, 1000), 100);
        QCOMPARE(QueryLimit("limit=5", 100, 1000), 5);
        QCOMPARE(QueryLimit("x=1&limit=1000", 100, 1000), 1000);
        QCOMPARE(QueryLimit("limit=1001", 100, 1000), std::nullopt);
        QCOMPARE(QueryLimit("limit=0", 100, 1000), std::nullopt);
        QCOMPARE(QueryLimit("limit=-3", 100, 1000), std::nullopt);
        QCOMPARE(QueryLimit("limit=ten", 100, 1000), std::nullopt);
        QCOMPARE(QueryLimit("limit=5&limit=x", 100, 1000), std::nullopt);
    }

    void auditLog() {
        QTemporaryDir dir;
        const QString path = dir.filePath("audit.log");
        {
            TAuditLog log;
            QString error;
            QVERIFY2(log.Open(path, error), qPrintable(error));
            log.Write("alice (web)", "127.0.0.1", "studio-a", "route output 3 to input 7", "confirmed");
            log.Write("bob (api)", "::1", "studio-b", "label output 2 \"a\tb\nc\"", "refused");
        } // closing writes what waits
        QVERIFY(IsOwnerOnly(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Each entry is one line: an ISO time with milliseconds, then the five fields, all
        // separated by tabs. Splitting on the final newline leaves an empty third element.
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 3); // two lines and the end
        QCOMPARE(lines[0].split('\t').mid(1), (QList<QByteArray>{"alice (web)", "127.0.0.1", "studio-a",
                                                                 "route output 3 to input 7", "confirmed"}));
        // The tab and the newline inside bob's field are written as blanks, so each entry stays
        // one line with six tab-separated parts.
        QCOMPARE(lines[1].split('\t').mid(1),
                 (QList<QByteArray>{"bob (api)", "::1", "studio-b", "label output 2 \"a b c\"", "refused"}));
        QVERIFY(
            QDateTime::fromString(QString::fromLatin1(lines[0].split('\t')[0]), Qt::ISODateWithMs).isValid());
        // Appended to, never replaced.
        TAuditLog again;
        QString error;
        // Opening an existing log adds to it. After carol's entry the file holds three line ends,
        // where replacing it would leave one.
        QVERIFY(again.Open(path, error));
        again.Write("carol (web)", "127.0.0.1", "studio-a", "lock output 1", "confirmed");
        again.Close();
        // file is still open from the first read; seek(0) rereads from the start and sees the line
        // that again appended.
        file.seek(0);
        QCOMPARE(file.readAll().count('\n'), 3);
        TAuditLog nowhere;
        // Open does not create a missing folder; it fails and names the path in the error.
        QVERIFY(!nowhere.Open(dir.filePath("missing/audit.log"), error));
        QVERIFY(error.contains("missing/audit.log"));
    }

    // The checks before a change is sent: role, hub, link, body, ranges, protected outputs, salvo
    // names; and who the hubs are told asked.
    void apiChanges_data() {
        // Each caller name selects a token made once in apiChanges. olga is an operator limited to
        // outputs 1-4, admin has no limits, and vera is a viewer.
        QTest::addColumn<QString>("caller"); // "olga" operator of outputs 1-4, "admin", "vera" viewer
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("asked");
        const QByteArray routes = "/api/v1/hubs/a/routes";
        QTest::newRow("route") << "olga" << routes << QByteArray(R"({"routes": [{"output": 3, "input": 8}]})")
                               << 200 << "routes 1 by olga (api)";
        QTest::newRow("viewer") << "vera" << routes
                                << QByteArray(R"({"routes": [{"output": 3, "input": 8}]})") << 403 << "";
        // A viewer with a broken body gets 403, not 400, so the role is checked before the body is
        // decoded.
        QTest::newRow("viewer, bad body") << "vera" << routes << QByteArray("{") << 403 << "";
        QTest::newRow("outside the range")
            << "olga" << routes << QByteArray(R"({"routes": [{"output": 5, "input": 8}]})") << 403 << "";
        // Output 2 is what TFixedHubs reports as protected. Without confirm_protected the answer
        // is 409 and nothing reaches the hubs; with it the route is sent.
        QTest::newRow("on air") << "olga" << routes
                                << QByteArray(R"({"routes": [{"output": 2, "input": 8}]})") << 409 << "";
        QTest::newRow("on air, confirmed")
            << "olga" << routes
            << QByteArray(R"({"routes": [{"output": 2, "input": 8}], "confirm_protected": true})") << 200
            << "routes 1 by olga (api)";
        // Hub b returns a default port count from TFixedHubs, which the API answers with 503
        // before sending.
        QTest::newRow("not described")
            << "admin" << QByteArray("/api/v1/hubs/b/routes")
            << QByteArray(R"({"routes": [{"output": 1, "input": 1}]})") << 503 << "";
        // olga may rename input 8 although her outputs are 1-4, so input labels are not held to
        // the output range.
        QTest::newRow("input label") << "olga" << QByteArray("/api/v1/hubs/a/labels")
                                     << QByteArray(
                                            R"({"labels": [{"kind": "input", "number": 8, "label": "x"}]})")
                                     << 200 << "labels 1 by olga (api)";
        QTest::newRow("force unlock, operator")
            << "olga" << QByteArray("/api/v1/hubs/a/locks")
            << QByteArray(R"({"locks": [{"output": 1, "operation": "force_unlock"}]})") << 403 << "";
        QTest::newRow("force unlock, admin")
            << "admin" << QByteArray("/api/v1/hubs/a/locks")
            << QByteArray(R"({"locks": [{"output": 1, "operation": "force_unlock"}]})") << 200
            << "locks 1 by admin (api)";
        QTest::newRow("salvo outside the range")
            << "olga" << QByteArray("/api/v1/hubs/a/salvos/Evening/take") << QByteArray() << 403 << "";
        QTest::newRow("salvo") << "admin" << QByteArray("/api/v1/hubs/a/salvos/Evening/take") << QByteArray()
                               << 200 << "salvo 2 by admin (api)";
        QTest::newRow("no such salvo")
            << "admin" << QByteArray("/api/v1/hubs/a/salvos/Morning/take") << QByteArray() << 404 << "";
        // "%2E%2Fx" decodes to "./x", which IsSalvoName refuses; the answer is 404, the same as
        // for an unknown salvo.
        QTest::newRow("salvo name a path")
            << "admin" << QByteArray("/api/v1/hubs/a/salvos/%2E%2Fx/take") << QByteArray() << 404 << "";
        // An empty body is accepted for a take, but a body that is not JSON is refused with 400.
        QTest::newRow("salvo body not JSON")
            << "admin" << QByteArray("/api/v1/hubs/a/salvos/Evening/take") << QByteArray("x") << 400 << "";
    }
    void apiChanges() {
        QFETCH(QString, caller);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, asked);
        // The store, tokens and authenticator are static, so they live across every row and the
        // tokens are made on the first row only. hubs and api are fresh for each row, so asked
        // holds only this row's change.
        static TUserStore users;
        static QHash<QString, QByteArray> tokens;
        if (tokens.isEmpty()) {
            QString error;
            tokens.insert("olga",
                          users.AddToken(Principal("olga", TServerRole::srOperator, {}, "1-4"), error));
            tokens.insert("admin", users.AddToken(Principal("admin", TServerRole::srAdmin), error));
            tokens.insert("vera", users.AddToken(Principal("vera", TServerRole::srViewer), error));
        }
        static TServerAuth auth(users, SteadyClock());
        TFixedHubs hubs;
        TServerApi api(auth, hubs, [](const QString&) {});
        TApiRequest request;
        request.method = "POST";
        request.path = path;
        request.body = body;
        request.peer = "127.0.0.1";
        // The header is named "Authorization" here and "authorization" in apiAnswers. Rows there
        // expect 404 rather than 401 with the token, so the name is matched in either letter case.
        request.headers.append({"Authorization", "Bearer " + tokens.value(caller)});
        const TApiResponse response = api.Handle(request);
        // A wrong status prints the response body as JSON, so the refusal's message shows.
        QVERIFY2(response.status == status, qPrintable(QJsonDocument(response.body).toJson()));
        QCOMPARE(hubs.asked, asked.isEmpty() ? QStringList() : QStringList{asked});
    }

    // TFixedHubs::History echoes its limit, so the answer's changes array reveals the limit the
    // API chose from the query. A limit of 1001 gets 400 before the hub is asked.
    void apiHistoryLimit() {
        TUserStore users;
        QString error;
        const QByteArray token = users.AddToken(Principal("vera", TServerRole::srViewer), error);
        TServerAuth auth(users, SteadyClock());
        TFixedHubs hubs;
        TServerApi api(auth, hubs, [](const QString&) {});
        TApiRequest request;
        request.method = "GET";
        request.path = "/api/v1/hubs/a/history";
        request.peer = "127.0.0.1";
        request.headers.append({"Authorization", "Bearer " + token});
        QCOMPARE(api.Handle(request).body.value("changes").toArray(), QJsonArray{TServerApi::HistoryDefault});
        request.query = "limit=7";
        QCOMPARE(api.Handle(request).body.value("changes").toArray(), QJsonArray{7});
        request.query = "limit=1001";
        QCOMPARE(api.Handle(request).status, 400);
    }

    // What the API answers that needs no socket: methods, unknown paths, the WebSocket-only path,
    // a body over the bound that reached it, and an API token's logout.
    void apiAnswers_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("status");
        // robot is a viewer limited to hub a. health answers without credentials, while the
        // unknown path /api/v1/x gives 401 without them and 404 with them, so credentials are
        // checked before the path is looked up.
        QTest::newRow("health") << QByteArray("GET") << QByteArray("/api/v1/health") << false << 200;
        QTest::newRow("health by POST") << QByteArray("POST") << QByteArray("/api/v1/health") << false << 405;
        QTest::newRow("login by GET") << QByteArray("GET") << QByteArray("/api/v1/login") << false << 405;
        QTest::newRow("unknown path, no credentials")
            << QByteArray("GET") << QByteArray("/api/v1/x") << false << 401;
        QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/api/v1/x") << true << 404;
        // A path outside /api/v1 gets 404 even with no credentials.
        QTest::newRow("outside the API") << QByteArray("GET") << QByteArray("/") << false << 404;
        // /api/v1/events is served only over a WebSocket, so a plain GET gets 426.
        QTest::newRow("events without a WebSocket")
            << QByteArray("GET") << QByteArray("/api/v1/events") << true << 426;
        QTest::newRow("hubs by DELETE")
            << QByteArray("DELETE") << QByteArray("/api/v1/hubs/a") << true << 405;
        QTest::newRow("hub") << QByteArray("GET") << QByteArray("/api/v1/hubs/a") << true << 200;
        // Hub b exists but lies outside robot's hubs, giving 403, while the unknown hub c gives
        // 404. The same holds for paths below them.
        QTest::newRow("hub not visible") << QByteArray("GET") << QByteArray("/api/v1/hubs/b") << true << 403;
        QTest::newRow("unknown hub") << QByteArray("GET") << QByteArray("/api/v1/hubs/c") << true << 404;
        QTest::newRow("routes as a viewer")
            << QByteArray("POST") << QByteArray("/api/v1/hubs/a/routes") << true << 403;
        QTest::newRow("routes by GET")
            << QByteArray("GET") << QByteArray("/api/v1/hubs/a/routes") << true << 405;
        QTest::newRow("salvos") << QByteArray("GET") << QByteArray("/api/v1/hubs/a/salvos") << true << 200;
        QTest::newRow("history") << QByteArray("GET") << QByteArray("/api/v1/hubs/a/history") << true << 200;
        QTest::newRow("below an unknown hub")
            << QByteArray("GET") << QByteArray("/api/v1/hubs/c/history") << true << 404;
        QTest::newRow("below a hub not visible")
            << QByteArray("GET") << QByteArray("/api/v1/hubs/b/history") << true << 403;
        QTest::newRow("unknown path below a hub")
            << QByteArray("GET") << QByteArray("/api/v1/hubs/a/nothing") << true << 404;
        // An API token is no session, as auth.Logout also shows in apiTokens, so logging out with
        // one gets 400.
        QTest::newRow("logout with an API token")
            << QByteArray("POST") << QByteArray("/api/v1/logout") << true << 400;
    }
    void apiAnswers() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(bool, withToken);
        QFETCH(int, status);
        // One store and one authenticator for every row: each Argon2id check costs a tenth of a second.
        static TUserStore users;
        static QByteArray token;
        // Only the first row creates the token; later rows reuse it, along with the authenticator,
        // hubs and api below.
        if (token.isEmpty()) {
            QString error;
            token = users.AddToken(Principal("robot", TServerRole::srViewer, {"a"}), error);
        }
        static TServerAuth auth(users, SteadyClock());
        static TFixedHubs hubs;
        static TServerApi api(auth, hubs, [](const QString&) {});
        TApiRequest request;
        request.method = method;
        request.path = path;
        request.peer = "127.0.0.1";
        if (withToken)
            request.headers.append({"authorization", "Bearer " + token});
        const TApiResponse response = api.Handle(request);
        QCOMPARE(response.status, status);
        // A body with an "error" member comes exactly with the statuses from 400 up. A 405 must
        // also carry an Allow header.
        QCOMPARE(response.body.contains("error"), status >= 400);
        if (status == 405)
            QVERIFY(!HeaderValue(response.headers, "Allow").isEmpty());
    }

    // The store has no users; login needs no credentials to reach body checking.
    void apiBodyBound() {
        TUserStore users;
        TServerAuth auth(users, SteadyClock());
        TFixedHubs hubs;
        TServerApi api(auth, hubs, [](const QString&) {});
        TApiRequest request;
        request.method = "POST";
        request.path = "/api/v1/login";
        // One byte over RequestBodyLimit gets 413 before anything is decoded. At exactly the limit
        // the blank body is read and refused with 400 because it is not a login body.
        request.body = QByteArray(RequestBodyLimit + 1, ' ');
        QCOMPARE(api.Handle(request).status, 413);
        request.body.chop(1); // at the bound: read, and refused as what it is
        QCOMPARE(api.Handle(request).status, 400);
    }
};

} // namespace tst_server_units

// TestServerUnits declares Q_OBJECT in this .cpp file, so the moc output included below is needed
// to build it.
QUARVEL_TEST_GUILESS_MAIN(tst_server_units, tst_server_units::TestServerUnits)
#include "tst_server_units.moc"
