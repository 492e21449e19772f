// The program: the main window on one hub. Argument 1 is the hub address
// ("address" or "address:port"), argument 2 "auto" connects at start-up.

#include "ui/mainformvideohubu.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quarvel"));
    // The window keeps its own taskbar entry: it is a top-level window.
    TForm8 form(QApplication::arguments().mid(1));
    form.show();
    return QApplication::exec();
}
