// The hub list: names unique and never empty, at most HubLimit hubs, kept in the settings without
// the hubs of this run, and --hub's "[NAME=]ADDRESS[:PORT]".

#include "control/uHubList.h"
#include "test_main.h"

#include <QTemporaryDir>
#include <QtTest>

namespace tst_core_hublist {

namespace {
// Sets only name, address and port, with 9990 when no port is given. Every other field keeps its
// THubEntry default, which lets keptWithoutTheHubsOfThisRun compare loaded entries with entries
// built here.
THubEntry Hub(const QString& name, const QString& address, const QString& port = QStringLiteral("9990")) {
    THubEntry e;
    e.name = name;
    e.address = address;
    e.port = port;
    return e;
}
} // namespace

class TestHubList : public QObject {
    Q_OBJECT
private slots:
    void namesAreUniqueAndBounded_data();
    void namesAreUniqueAndBounded();
    void keptWithoutTheHubsOfThisRun();
    void brokenSettingsAreSkipped();
    void hubArgument_data();
    void hubArgument();
};

void TestHubList::namesAreUniqueAndBounded_data() {
    QTest::addColumn<QList<THubEntry>>("hubs");
    QTest::addColumn<QString>("error"); // "" when the list is taken
    QTest::newRow("two") << QList<THubEntry>{Hub("A", "10.0.0.1"), Hub("B", "10.0.0.2")} << QString();
    // Names clash regardless of letter case: "Studio" and "STUDIO" refuse the list, and the
    // message quotes the later of the two.
    QTest::newRow("a name twice, other case")
        << QList<THubEntry>{Hub("Studio", "10.0.0.1"), Hub("STUDIO", "10.0.0.2")}
        << QStringLiteral("There is a hub named \"STUDIO\" already");
    QTest::newRow("no name") << QList<THubEntry>{Hub("  ", "10.0.0.1")} << QStringLiteral("A hub needs a name");
    QList<THubEntry> many;
    // i runs from 0 through HubLimit, so the list holds HubLimit + 1 hubs, one past the limit. The
    // expected message reads 32, so this row passes only while HubLimit is 32.
    for (int i = 0; i <= THubList::HubLimit; ++i)
        many << Hub(QStringLiteral("Hub %1").arg(i), QStringLiteral("10.0.0.%1").arg(i + 1));
    QTest::newRow("one too many") << many << QStringLiteral("At most 32 hubs can be listed");
}

// A list that breaks a rule is refused whole: the list before stays.
void TestHubList::namesAreUniqueAndBounded() {
    QFETCH(QList<THubEntry>, hubs);
    QFETCH(QString, error);
    THubList list;
    QString why;
    // One hub goes in first, so a refused list must leave exactly this one entry, which is what
    // the size check below counts on.
    QVERIFY(list.Add(Hub("Before", "10.9.9.9"), why));
    const bool taken = list.SetHubs(hubs, why);
    QCOMPARE(taken, error.isEmpty());
    QCOMPARE(why, error);
    QCOMPARE(list.Hubs().size(), taken ? hubs.size() : 1);
    // Find is given the lower-case name and still returns the entry, so look-up ignores letter
    // case just as the uniqueness rule does.
    if (taken)
        QCOMPARE(list.Find(hubs.first().name.toLower())->address, hubs.first().address);
}

void TestHubList::keptWithoutTheHubsOfThisRun() {
    QTemporaryDir dir;
    // An INI file in a temporary directory keeps the test away from the user's own settings and is
    // removed together with dir.
    QSettings settings(dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat);
    THubList list;
    QString why;
    // An IPv6 address: Link() must bracket it, giving "[::1]:9991".
    THubEntry b = Hub("Studio B", "::1", "9991");
    b.connectAtStart = false;
    THubEntry run = Hub("Run only", "10.0.0.7");
    run.thisRunOnly = true;
    QVERIFY(list.Add(Hub("Studio A", "10.0.0.5"), why));
    QVERIFY(list.Add(b, why));
    QVERIFY(list.Add(run, why));
    list.Save(settings);
    THubList again;
    again.Load(settings);
    // The run-only hub is gone, the other two come back in the order they were added, and b still
    // has connectAtStart false.
    QCOMPARE(again.Hubs(), (QList<THubEntry>{Hub("Studio A", "10.0.0.5"), b}));
    QCOMPARE(again.Hubs().at(1).Link(), QStringLiteral("[::1]:9991"));
}

// Hand-edited settings: entries without an address are skipped, a port that is none is 9990.
void TestHubList::brokenSettingsAreSkipped() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quarvel.ini"));
    {
        // Written by hand inside its own block so the file is closed before QSettings reads it.
        // Entry 1 has port 99999, above 65535; entry 2 has no address; entry 3 has no port.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[hubs]\nsize=3\n1\\name=A\n1\\address=10.0.0.1\n1\\port=99999\n2\\name=B\n"
                "3\\name=C\n3\\address=10.0.0.3\n");
    }
    QSettings settings(path, QSettings::IniFormat);
    THubList list;
    list.Load(settings);
    // Entry 2 is dropped for its missing address, so A and C remain in file order.
    QCOMPARE(list.Hubs().size(), 2);
    QCOMPARE(list.Hubs().at(0).port, QStringLiteral("9990"));
    QCOMPARE(list.Hubs().at(1).name, QStringLiteral("C"));
}

void TestHubList::hubArgument_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hub"); // "name|address|port", or "error: TEXT"
    // Without a name, the hub is named after its address and port, and the port defaults to 9990.
    QTest::newRow("address") << "10.0.0.5" << "10.0.0.5:9990|10.0.0.5|9990";
    QTest::newRow("named") << "Studio A=10.0.0.5:9991" << "Studio A|10.0.0.5|9991";
    // The brackets stay in the name but not in the address.
    QTest::newRow("IPv6") << "[::1]:9000" << "[::1]:9000|::1|9000";
    QTest::newRow("port out of range") << "A=h:0" << "error: is not a number from 1 to 65535";
    QTest::newRow("empty name") << "=h" << "error: empty name";
}

void TestHubList::hubArgument() {
    QFETCH(QString, text);
    QFETCH(QString, hub);
    QString error;
    const std::optional<THubEntry> entry = ParseHubArgument(text, error);
    if (hub.startsWith(QLatin1String("error: "))) {
        QVERIFY(!entry);
        // mid(7) drops the "error: " prefix; the message need only contain the rest.
        QVERIFY2(error.contains(hub.mid(7)), qPrintable(error));
        return;
    }
    QVERIFY2(entry, qPrintable(error));
    QCOMPARE(entry->name + u'|' + entry->address + u'|' + entry->port, hub);
    // Every hub given on the command line is marked for this run only, so Save leaves it out.
    QVERIFY(entry->thisRunOnly);
}

} // namespace tst_core_hublist

QUARVEL_TEST_GUILESS_MAIN(tst_core_hublist, tst_core_hublist::TestHubList)
#include "tst_core_hublist.moc"
