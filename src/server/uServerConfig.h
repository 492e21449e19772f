#pragma once
// quarvel-server's configuration: an INI file read with QSettings.
//
//   [server]
//   listen=127.0.0.1:8080        ADDRESS:PORT or [IPv6]:PORT (port 0: any free port)
//   users=users.ini              the users file
//   salvos=salvos                the salvo folder: one subfolder per hub, named as the hub
//   audit=audit.log              the audit log (default audit.log)
//   tls_certificate=server.crt   with tls_key: HTTPS (PEM files)
//   tls_key=server.key
//   allow_plain_http=false       true: listen beyond loopback without TLS
//
//   [hub/NAME]
//   address=10.0.0.5:9990
//   protected=1-4,9              outputs on air (counted from 1): routes onto them need consent
//
// Paths are relative to the configuration file's folder. Loading checks everything it can without
// listening or connecting, and names every problem.

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct TServerHubConfig {
    QString name;
    QString address;
    QString port;
    QList<QPair<int, int>> protectedOutputs; // first, last (counted from 1)
};

struct TServerConfig {
    QString file; // the configuration file, absolute
    QHostAddress listenAddress;
    quint16 listenPort = 8080;
    QString usersFile;
    QString salvosFolder;
    QString auditFile;
    QString tlsCertificate; // both empty: plain HTTP
    QString tlsKey;
    bool allowPlainHttp = false;
    QList<TServerHubConfig> hubs; // in the file's order of names (sorted)

    bool UsesTls() const { return !tlsCertificate.isEmpty(); }
};

// Reads and checks the file. False when anything is wrong, with every problem in problems.
bool LoadServerConfig(const QString& file, TServerConfig& config, QStringList& problems);

// "ADDRESS:PORT" or "[IPv6]:PORT" with an IP address (or "localhost") and a port from 0 to 65535.
bool ParseListenAddress(const QString& text, QHostAddress& address, quint16& port, QString& error);
