#pragma once
// What the fuzz targets share: the application object the program has, a check that stops the run
// with a message (an assert that also holds in optimised builds), and the test fixtures.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                             \
    do {                                                                                                  \
        if (!(condition)) {                                                                               \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);    \
            std::abort();                                                                                 \
        }                                                                                                 \
    } while (false)

namespace fuzz {

// One QCoreApplication for the whole run, as the program has; Qt's warnings are silenced so a run
// prints only what libFuzzer says.
inline void InitQt() {
    static int argc = 1;
    static char name[] = "quarvel-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = nullptr;
    if (!app) {
        qputenv("QT_LOGGING_RULES", "*=false");
        app = new QCoreApplication(argc, argv);
    }
}

// A file of tests/fixtures, whole.
inline QByteArray Fixture(const char* name) {
    QFile file(QStringLiteral(QUARVEL_FIXTURES_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read fixture %s\n", name);
        std::abort();
    }
    return file.readAll();
}

} // namespace fuzz
