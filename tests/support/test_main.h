#pragma once
// One test program per layer (tests/CMakeLists.txt): each test class registers itself under its
// test's name, and the program runs the one named by its first argument; the arguments after it
// are Qt Test's own. A test runs as it would as a program of its own: its initMain(), then a
// QApplication (QUARVEL_TEST_MAIN, as QTEST_MAIN) or a QCoreApplication (QUARVEL_TEST_GUILESS_MAIN,
// as QTEST_GUILESS_MAIN), named after the test (so its settings are its own), then the class.
//
// Each test source keeps its code in a namespace named after the test, so that the sources of a
// layer can be compiled together (a unity build) without their helpers meeting.

#include <QCoreApplication>
#include <QtTest>

namespace quarveltest {

using TTestRun = int (*)(int argc, char** argv);

// Records a test under its name; returns 0 (the value initialises a static of the test's source).
int RegisterTest(const char* name, TTestRun run);

// Names the running application after the test, as a program of the test's name would be.
void NameApplication(const char* name);

} // namespace quarveltest

#define QUARVEL_TEST_RUN_(name, TestObject, ...)                                                             \
    static const int quarvel_test_registered_##name =                                                        \
        ::quarveltest::RegisterTest(#name, [](int argc, char** argv) -> int {                                \
            ::QTest::Internal::callInitMain<TestObject>();                                                   \
            __VA_ARGS__                                                                                      \
            ::quarveltest::NameApplication(#name);                                                           \
            TestObject tc;                                                                                   \
            QTEST_SET_MAIN_SOURCE_PATH                                                                       \
            return ::QTest::qExec(&tc, argc, argv);                                                          \
        });

#define QUARVEL_TEST_GUILESS_MAIN(name, TestObject)                                                          \
    QUARVEL_TEST_RUN_(name, TestObject, QCoreApplication app(argc, argv);)

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#define QUARVEL_TEST_MAIN(name, TestObject)                                                                  \
    QUARVEL_TEST_RUN_(name, TestObject, QApplication app(argc, argv);                                        \
                      app.setAttribute(Qt::AA_Use96Dpi, true);)
#endif
