// The floor under the program's cost on a busy hub: the empty 980 x 571 Qt window of
// bench_bare_window, without its timer, connected to the hub and reading every byte the hub sends
// (QTcpSocket's readyRead, then readAll) and doing nothing with them. bench_window_cpu.sh runs it
// beside the program and the empty window: what it costs is what waking for each send and taking
// the bytes from the kernel cost, before any parsing, model or painting.
//
//   bench_bare_reader HOST PORT

#include <QApplication>
#include <QTcpSocket>
#include <QWidget>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_bare_reader HOST PORT\n");
        return 2;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare reader"));
    window.resize(980, 571);
    window.show();
    QTcpSocket socket;
    qint64 bytes = 0;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { bytes += socket.readAll().size(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &app, &QApplication::quit);
    socket.connectToHost(QString::fromLocal8Bit(argv[1]), quint16(QString::fromLocal8Bit(argv[2]).toUInt()));
    const int result = QApplication::exec();
    std::printf("bytes read: %lld\n", static_cast<long long>(bytes));
    return result;
}
