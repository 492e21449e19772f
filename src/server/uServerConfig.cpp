/*
 * Reads the server's INI configuration into a TServerConfig and checks it, collecting every
 * problem as a message instead of stopping at the first. LoadServerConfig resets the config and
 * makes sure the file opens. It then walks the [server] keys, resolving paths against the
 * configuration file's folder and filling in defaults, cross-checks TLS against plain HTTP, and
 * finally reads each [hub/NAME] section. ParseListenAddress splits the listen text into an address
 * and a port. Success means that no problem was added during this call.
 */
#include "server/uServerConfig.h"

#include "server/uServerUsers.h"
#include "transport/uHubAddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>

namespace {

// These are the only keys accepted in [server]; any other key there is reported as unknown. A key
// newly read by the loader must be added here too, or every file that uses it fails to load.
const QStringList kServerKeys{QStringLiteral("listen"),  QStringLiteral("users"),
                              QStringLiteral("salvos"),  QStringLiteral("tls_certificate"),
                              QStringLiteral("tls_key"), QStringLiteral("allow_plain_http"),
                              QStringLiteral("audit")};

// Makes a path from the file absolute relative to base and cleans it, so base /etc/q and
// "tls/../server.crt" give /etc/q/server.crt. An empty value stays empty, so callers can still
// test for "not set".
QString Resolved(const QDir& base, const QString& path) {
    return path.isEmpty() ? QString() : QDir::cleanPath(base.absoluteFilePath(path));
}

// QSettings reads an unquoted value with commas, such as protected=1-4,9, as a string list.
// Joining it back with commas restores "1-4,9" for the range parser. Other values are trimmed.
QString TextValue(const QSettings& settings, const QString& key) {
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString().trimmed();
}

// Reads at most 1 MiB. A file that cannot be opened adds a problem naming the key and returns an
// empty array, which CheckTls treats as already reported and so skips the content check.
QByteArray ReadPem(const QString& path, const QString& what, QStringList& problems) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problems.append(QStringLiteral("%1: cannot read %2: %3").arg(what, path, file.errorString()));
        return QByteArray();
    }
    return file.read(1024 * 1024);
}

// Parses the certificate and key without listening. The key is tried as RSA and then as EC with no
// passphrase, the same order TQuarvelServer::Start uses, so a key that passes here also loads
// there.
void CheckTls(const TServerConfig& config, QStringList& problems) {
    const QByteArray certificate =
        ReadPem(config.tlsCertificate, QStringLiteral("tls_certificate"), problems);
    if (!certificate.isEmpty() && QSslCertificate::fromData(certificate, QSsl::Pem).isEmpty())
        problems.append(
            QStringLiteral("tls_certificate: %1 holds no PEM certificate").arg(config.tlsCertificate));
    const QByteArray key = ReadPem(config.tlsKey, QStringLiteral("tls_key"), problems);
    if (!key.isEmpty() && QSslKey(key, QSsl::Rsa).isNull() && QSslKey(key, QSsl::Ec).isNull())
        problems.append(QStringLiteral("tls_key: %1 holds no PEM private key (RSA or EC, not encrypted)")
                            .arg(config.tlsKey));
}

} // namespace

// The bracket form is handled first, so the colons inside an IPv6 address are not taken for the
// port separator. Without brackets exactly one colon is allowed, so "::1:80" is refused and must
// be written "[::1]:80". For "[::1]:8080", close is 4, host is "::1" and portText is "8080". Port
// is written only on success.
bool ParseListenAddress(const QString& text, QHostAddress& address, quint16& port, QString& error) {
    QString host;
    QString portText;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0 || text.mid(close + 1, 1) != QLatin1String(":")) {
            error = QStringLiteral("\"%1\" is not [ADDRESS]:PORT").arg(text);
            return false;
        }
        host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon < 0 || text.count(u':') != 1) {
            error = QStringLiteral("\"%1\" is not ADDRESS:PORT").arg(text);
            return false;
        }
        host = text.left(colon);
        portText = text.mid(colon + 1);
    }
    if (host == QLatin1String("localhost"))
        host = QStringLiteral("127.0.0.1");
    if (!address.setAddress(host)) {
        error = QStringLiteral("\"%1\" is not an IP address").arg(host);
        return false;
    }
    // "0" is let through on its own, which means any free port; Url later shows the port the
    // listener actually got.
    if (portText != QLatin1String("0") && !IsPortNumber(portText)) {
        error = QStringLiteral("the port \"%1\" is not a number from 0 to 65535").arg(portText);
        return false;
    }
    port = quint16(portText.toUInt());
    return true;
}

bool LoadServerConfig(const QString& file, TServerConfig& config, QStringList& problems) {
    // Only problems added from here on decide the result, so a caller may pass in a list that
    // already holds messages.
    const int before = int(problems.size());
    // Resetting first means fields missing from the file keep their struct defaults, such as port
    // 8080.
    config = TServerConfig();
    const QFileInfo info(file);
    config.file = info.absoluteFilePath();
    // The file is opened by hand because QSettings reports no error for a missing file and would
    // load it as empty. The same probe is reopened below to scan for hub headers.
    QFile probe(file);
    if (!probe.open(QIODevice::ReadOnly)) {
        problems.append(
            QStringLiteral("Cannot read the configuration %1: %2").arg(file, probe.errorString()));
        return false;
    }
    probe.close();
    const QDir base = info.absoluteDir();
    QSettings settings(config.file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        problems.append(QStringLiteral("The configuration %1 is not a valid INI file").arg(file));
        return false;
    }

    for (const QString& group : settings.childGroups())
        if (group != QLatin1String("server") && group != QLatin1String("hub"))
            problems.append(QStringLiteral("Unknown section [%1]").arg(group));
    // Keys placed before any section header come back as top-level child keys.
    for (const QString& key : settings.childKeys())
        problems.append(QStringLiteral("Unknown key %1 outside a section").arg(key));

    settings.beginGroup(QStringLiteral("server"));
    for (const QString& key : settings.childKeys())
        if (!kServerKeys.contains(key))
            problems.append(QStringLiteral("[server]: unknown key %1").arg(key));
    for (const QString& group : settings.childGroups())
        problems.append(QStringLiteral("Unknown section [server/%1]").arg(group));
    const QString listen = TextValue(settings, QStringLiteral("listen"));
    QString error;
    config.listenAddress = QHostAddress(QHostAddress::LocalHost);
    if (!listen.isEmpty() && !ParseListenAddress(listen, config.listenAddress, config.listenPort, error))
        problems.append(QStringLiteral("listen: ") + error);
    const QString users = TextValue(settings, QStringLiteral("users"));
    // users and audit fall back to users.ini and audit.log beside the configuration file; salvos
    // has no default and stays empty when unset.
    config.usersFile = Resolved(base, users.isEmpty() ? QStringLiteral("users.ini") : users);
    config.salvosFolder = Resolved(base, TextValue(settings, QStringLiteral("salvos")));
    const QString audit = TextValue(settings, QStringLiteral("audit"));
    config.auditFile = Resolved(base, audit.isEmpty() ? QStringLiteral("audit.log") : audit);
    config.tlsCertificate = Resolved(base, TextValue(settings, QStringLiteral("tls_certificate")));
    config.tlsKey = Resolved(base, TextValue(settings, QStringLiteral("tls_key")));
    // Only true or false, in any letter case, are accepted; an empty value keeps false.
    const QString plain = TextValue(settings, QStringLiteral("allow_plain_http")).toLower();
    if (plain == QLatin1String("true"))
        config.allowPlainHttp = true;
    else if (!plain.isEmpty() && plain != QLatin1String("false"))
        problems.append(QStringLiteral("allow_plain_http: \"%1\" is neither true nor false").arg(plain));
    settings.endGroup();

    // UsesTls looks only at the certificate, so a lone key would otherwise mean plain HTTP.
    // Reporting the mismatch prevents that.
    if (config.tlsCertificate.isEmpty() != config.tlsKey.isEmpty())
        problems.append(QStringLiteral("tls_certificate and tls_key go together: set both or neither"));
    else if (config.UsesTls())
        CheckTls(config, problems);
    if (!config.UsesTls() && !config.listenAddress.isLoopback() && !config.allowPlainHttp)
        problems.append(
            QStringLiteral("listen=%1 reaches beyond this machine without TLS: set tls_certificate "
                           "and tls_key, or allow_plain_http=true to accept plain HTTP")
                .arg(listen));
    // A salvos folder that does not exist yet is accepted; only an existing path that is not a
    // folder is a problem.
    if (!config.salvosFolder.isEmpty() && QFileInfo::exists(config.salvosFolder) &&
        !QFileInfo(config.salvosFolder).isDir())
        problems.append(QStringLiteral("salvos: %1 is not a folder").arg(config.salvosFolder));

    // A section without keys is no group to QSettings: hub sections are also looked for in the
    // text, so that one left empty is reported rather than missing without a word.
    QStringList emptyHubs;
    // Scans at most 1 MiB of the raw text. Every [hub/NAME] header is a candidate, and the names
    // QSettings knows as groups are removed below, so only the empty sections are left.
    if (probe.open(QIODevice::ReadOnly)) {
        const QRegularExpression section(QStringLiteral("^\\s*\\[hub/([^\\]]*)\\]\\s*$"));
        const QStringList lines = QString::fromUtf8(probe.read(1024 * 1024)).split(u'\n');
        for (const QString& line : lines)
            if (const QRegularExpressionMatch match = section.match(line); match.hasMatch())
                emptyHubs.append(match.captured(1));
    }
    settings.beginGroup(QStringLiteral("hub"));
    for (const QString& name : settings.childGroups())
        emptyHubs.removeAll(name);
    for (const QString& name : std::as_const(emptyHubs))
        problems.append(QStringLiteral("[hub/%1]: address is missing").arg(name));
    for (const QString& key : settings.childKeys())
        problems.append(QStringLiteral("Unknown key hub/%1: a hub is a section [hub/NAME]").arg(key));
    // Each hub is appended even when it has problems. The return value, not the list, tells
    // whether the file is usable. Hubs come in the order childGroups returns them.
    for (const QString& name : settings.childGroups()) {
        settings.beginGroup(name);
        const QString where = QStringLiteral("[hub/%1]").arg(name);
        if (!IsServerName(name))
            problems.append(QStringLiteral("%1: a hub name is 1 to %2 letters, digits, '.', '_' or '-'")
                                .arg(where)
                                .arg(ServerNameLimit));
        for (const QString& key : settings.childKeys())
            if (key != QLatin1String("address") && key != QLatin1String("protected"))
                problems.append(QStringLiteral("%1: unknown key %2").arg(where, key));
        TServerHubConfig hub;
        hub.name = name;
        const QString address = TextValue(settings, QStringLiteral("address"));
        if (address.isEmpty())
            problems.append(QStringLiteral("%1: address is missing").arg(where));
        else if (!ParseHubAddress(address, hub.address, hub.port, error))
            problems.append(QStringLiteral("%1: %2").arg(where, error));
        const QString marks = TextValue(settings, QStringLiteral("protected"));
        // protected is optional. Parse puts its reason in error, and only the ranges from a
        // successful parse are kept.
        if (!marks.isEmpty()) {
            const std::optional<TOutputRanges> ranges = TOutputRanges::Parse(marks, &error);
            if (!ranges)
                problems.append(QStringLiteral("%1: protected: %2").arg(where, error));
            else
                hub.protectedOutputs = ranges->Ranges();
        }
        config.hubs.append(hub);
        settings.endGroup();
    }
    settings.endGroup();
    return problems.size() == before;
}
