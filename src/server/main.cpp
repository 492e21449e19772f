// quarvel-server: a small main; the program is RunQuarvelServer (uServerCommand.h).

#include "server/uServerCommand.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarvel-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARVEL_VERSION));
    return RunQuarvelServer(QCoreApplication::arguments());
}
