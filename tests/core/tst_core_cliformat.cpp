// What quarvel-cli prints, from a hub model fed with the hub's blocks: the listings as tab-separated
// text in port order with operator numbers, the same as JSON, and one line per change for watch.
// Texts from the hub never break a line's columns.

#include "cli/uCliFormat.h"
#include "hub/uVideoHubProtocol.h"
#include "hub_test_access.h"
#include "test_main.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

namespace tst_core_cliformat {

namespace {

// Three inputs, two outputs; a label with a tab and a terminal escape; output 2 without a route
// until a block says otherwise; a route onto an input the hub did not count.
const QByteArray State = "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n"
                         "VIDEOHUB DEVICE:\nModel name: Test Hub 3x2\nFriendly name: Studio B\n"
                         "Unique ID: AB12\nVideo inputs: 3\nVideo outputs: 2\n\n"
                         "INPUT LABELS:\n0 Camera 1\n1 Cam\tTab\n2 \x1b[31mRed\n\n"
                         "OUTPUT LABELS:\n0 Program\n1 Preview\n\n"
                         "VIDEO OUTPUT LOCKS:\n0 O\n1 L\n\n"
                         "VIDEO OUTPUT ROUTING:\n0 2\n\n";

// Compact output leaves no spaces to match, and QJsonObject keeps its keys sorted, which is why
// every expected JSON text below lists its keys alphabetically.
QString Json(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// 2024-05-01 12:00:00.123 at UTC+2.
QDateTime FixedTime() {
    // The offset is 7200 seconds, the +02:00 that every expected change line and JSON time carry,
    // so the results do not depend on the machine's time zone.
    return QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 123), Qt::OffsetFromUTC, 7200);
}

} // namespace

class TestCliFormat : public QObject {
    Q_OBJECT
private slots:
    void init();
    void listings();
    void listingsAsJson();
    void dump();
    void levels();
    void changes_data();
    void changes();
    void localTime();

private:
    // Held by pointer so init can replace it with a fresh hub.
    std::unique_ptr<TVideoHub> fHub;
};

// Runs before each test function and each data row of changes, so every run starts from State
// alone and what levels feeds does not reach the others.
void TestCliFormat::init() {
    fHub = std::make_unique<TVideoHub>();
    Access::FeedAndApply(*fHub, State);
}

void TestCliFormat::listings() {
    const TVideoHub& hub = *fHub;
    // The address is printed as given; counts the hub never reported read 0, and device_present
    // and take_mode, never reported, are empty.
    QCOMPARE(StatusLines(hub, "10.0.0.5:9990"),
             (QStringList{"address\t10.0.0.5:9990", "model\tTest Hub 3x2", "name\tStudio B", "id\tAB12",
                          "protocol_version\t2.8", "inputs\t3", "outputs\t2", "monitoring_outputs\t0",
                          "serial_ports\t0", "processing_units\t0", "frame_buffers\t0", "device_present\t",
                          "take_mode\t"}));
    // Columns: output number (port + 1), output label, input number, input label; output 1 takes
    // input port 2, number 3. The escape character in the label prints as a space, and the
    // unrouted output 2 has both route columns empty.
    QCOMPARE(RouteLines(hub), (QStringList{"1\tProgram\t3\t [31mRed", "2\tPreview\t\t"}));
    // The tab inside input 2's label becomes a space, so it cannot add a column.
    QCOMPARE(LabelLines(hub), (QStringList{"input\t1\tCamera 1", "input\t2\tCam Tab", "input\t3\t [31mRed",
                                           "output\t1\tProgram", "output\t2\tPreview"}));
    // Lock letter O reads "locked by this client" and L "locked by another client".
    QCOMPARE(LockLines(hub),
             (QStringList{"1\tProgram\tlocked by this client", "2\tPreview\tlocked by another client"}));
    // Ports in number order, not text order, past 10; a route to an input the hub did not count.
    Access::FeedAndApply(*fHub, "VIDEO OUTPUT ROUTING:\n10 0\n1 7\n\n");
    // Output 11 comes after 2 because ports sort by number; the uncounted input shows its number 8
    // with an empty label.
    QCOMPARE(RouteLines(hub),
             (QStringList{"1\tProgram\t3\t [31mRed", "2\tPreview\t8\t", "11\t10\t1\tCamera 1"}));
}

void TestCliFormat::listingsAsJson() {
    const TVideoHub& hub = *fHub;
    QCOMPARE(Json(RoutesJson(hub)),
             QStringLiteral(R"({"routes":[)"
                            R"({"input":{"label":"\u001b[31mRed","number":3,"port":2},)"
                            R"("output":{"label":"Program","number":1,"port":0}},)"
                            R"({"input":null,"output":{"label":"Preview","number":2,"port":1}}]})"));
    QCOMPARE(
        Json(LocksJson(hub)),
        QStringLiteral(
            R"({"locks":[{"lock":"locked_by_this_client","output":{"label":"Program","number":1,"port":0}},)"
            R"({"lock":"locked_by_another_client","output":{"label":"Preview","number":2,"port":1}}]})"));
    // JSON labels stay as the hub sent them: input 2's label keeps its tab.
    const QJsonObject labels = LabelsJson(hub);
    QCOMPARE(labels.value("inputs").toArray().size(), 3);
    QCOMPARE(labels.value("inputs").toArray().at(1).toObject().value("label").toString(),
             QStringLiteral("Cam\tTab"));
    QCOMPARE(labels.value("outputs").toArray().at(1).toObject().value("number").toInt(), 2);
    // JSON keeps counts as numbers and device_present as an empty string, while the unknown take
    // mode is null where the text listing leaves it empty.
    QCOMPARE(Json(StatusJson(hub, "h:1")),
             QStringLiteral(
                 R"({"address":"h:1","device_present":"","frame_buffers":0,"id":"AB12","inputs":3,)"
                 R"("model":"Test Hub 3x2","monitoring_outputs":0,"name":"Studio B","outputs":2,)"
                 R"("processing_units":0,"protocol_version":"2.8","serial_ports":0,"take_mode":null})"));
}

void TestCliFormat::dump() {
    const TVideoHub& hub = *fHub;
    // The dump begins with the status lines, each prefixed "status", and ends with one line per
    // output joining its route and its lock.
    const QStringList lines = DumpLines(hub, "h:1");
    QCOMPARE(lines.first(), QStringLiteral("status\taddress\th:1"));
    QVERIFY(lines.contains("device\tFriendly name\tStudio B"));
    QVERIFY(lines.contains("input\t2\tCam Tab"));
    // Output 2's line keeps two empty columns for its missing route before the lock, so its
    // columns line up with output 1's.
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList{"output\t1\tProgram\t3\t [31mRed\tlocked by this client",
                          "output\t2\tPreview\t\t\tlocked by another client"}));
    const QJsonObject all = DumpJson(hub, "h:1");
    // The JSON dump's status is the same object StatusJson gives.
    QCOMPARE(all.value("status").toObject(), StatusJson(hub, "h:1"));
    QCOMPARE(
        all.value("outputs").toArray().at(0).toObject().value("route").toObject().value("number").toInt(), 3);
    QVERIFY(all.value("outputs").toArray().at(1).toObject().value("route").isNull());
    QCOMPARE(all.value("outputs").toArray().at(1).toObject().value("lock").toString(),
             QStringLiteral("locked_by_another_client"));
    // Device properties appear as key and value pairs, the value without a leading space.
    QVERIFY(all.value("device").toArray().contains(
        QJsonObject{{"key", "Model name"}, {"value", "Test Hub 3x2"}}));
}

// Every level, hardware status, alarms and configuration in the listings, the status and the dump.
void TestCliFormat::levels() {
    const TVideoHub& hub = *fHub;
    // One feed sets counts for monitoring, serial and processing, then labels, routes, locks,
    // directions and statuses on those levels, a frame buffer, an input status, a take mode,
    // alarms and a configuration line.
    Access::FeedAndApply(*fHub,
                         "VIDEOHUB DEVICE:\nDevice present: true\nVideo monitoring outputs: 2\nSerial ports: "
                         "3\nVideo processing units: 1\n\n"
                         "MONITORING OUTPUT LABELS:\n0 Mon A\n1 Mon B\n\nVIDEO MONITORING OUTPUT "
                         "ROUTING:\n0 1\n\nMONITORING OUTPUT LOCKS:\n1 L\n\n"
                         "SERIAL PORT LABELS:\n0 VTR 1\n1 VTR\t2\n2 Desk\n\nSERIAL PORT ROUTING:\n0 2\n2 "
                         "0\n1 -1\n\nSERIAL PORT DIRECTIONS:\n0 control\n\nSERIAL PORT STATUS:\n1 None\n\n"
                         "PROCESSING UNIT ROUTING:\n0 2\n\nFRAME LABELS:\n0 Still\n\nFRAME BUFFER "
                         "ROUTING:\n0 41\n\nVIDEO INPUT STATUS:\n0 BNC\n\nTAKE MODE:\n1 true\n\n"
                         "ALARM STATUS:\nFan 1: ok\nPSU 2: failed\n\nCONFIGURATION:\nTake Mode: true\n\n");
    // From index 7 on, past address through outputs; frame_buffers reads 1 although the device
    // block gave no frame count.
    QCOMPARE(StatusLines(hub, "h:1").mid(7),
             (QStringList{"monitoring_outputs\t2", "serial_ports\t3", "processing_units\t1",
                          "frame_buffers\t1", "device_present\ttrue", "take_mode\ttrue"}));
    // Serial ports route to serial ports: 0 to 2 prints "1 VTR 1 3 Desk"; port 1's -1 leaves its
    // route empty, and the tab in "VTR\t2" prints as a space.
    QCOMPARE(LevelRouteLines(hub, TPortLevel::plSerial),
             (QStringList{"1\tVTR 1\t3\tDesk", "2\tVTR 2\t\t", "3\tDesk\t1\tVTR 1"}));
    QCOMPARE(LevelRouteLines(hub, TPortLevel::plMonitoring),
             (QStringList{"1\tMon A\t2\tCam Tab", "2\tMon B\t\t"}));
    // The processing unit has no label; its source is input 2, shown as number 3 with that input's
    // label.
    QCOMPARE(LevelRouteLines(hub, TPortLevel::plProcessing), (QStringList{"1\t\t3\t [31mRed"}));
    // Frame buffer 0 routed to 41 prints number 42 with an empty label.
    QCOMPARE(LevelRouteLines(hub, TPortLevel::plFrameBuffer), (QStringList{"1\tStill\t42\t"}));
    QCOMPARE(LevelLabelLines(hub, TPortLevel::plSerial),
             (QStringList{"serial\t1\tVTR 1", "serial\t2\tVTR 2", "serial\t3\tDesk"}));
    // Monitoring output 0 had no lock line and reads unlocked.
    QCOMPARE(LevelLockLines(hub, TPortLevel::plMonitoring),
             (QStringList{"1\tMon A\tunlocked", "2\tMon B\tlocked by another client"}));
    QCOMPARE(AlarmLines(hub), (QStringList{"Fan 1\tok", "PSU 2\tfailed"}));
    // With PSU 2 failed, all_ok is false.
    QCOMPARE(Json(AlarmsJson(hub)),
             QStringLiteral(R"({"alarms":[{"name":"Fan 1","value":"ok"},{"name":"PSU 2","value":"failed"}],)"
                            R"("all_ok":false})"));
    QCOMPARE(LevelRoutesJson(hub, TPortLevel::plSerial)["level"].toString(), QStringLiteral("serial"));
    QCOMPARE(Json(LevelRoutesJson(hub, TPortLevel::plSerial)["routes"][0].toObject()),
             QStringLiteral(R"({"port":{"label":"VTR 1","number":1,"port":0},)"
                            R"("source":{"label":"Desk","number":3,"port":2}})"));
    // Serial port 1, routed to -1, has a null source.
    QVERIFY(LevelRoutesJson(hub, TPortLevel::plSerial)["routes"][1]["source"].isNull());
    QCOMPARE(LevelLabelsJson(hub, TPortLevel::plFrameBuffer)["ports"][0]["label"].toString(),
             QStringLiteral("Still"));
    QCOMPARE(LevelLocksJson(hub, TPortLevel::plMonitoring)["locks"][1]["lock"].toString(),
             QStringLiteral("locked_by_another_client"));

    const QStringList lines = DumpLines(hub, "h:1");
    // Level lines read level, number, label, route number, route label, lock, and serial ones add
    // direction and status; hardware, take mode, alarm and configuration lines have their own
    // shapes, the take mode keyed by output number.
    for (const char* line :
         {"monitoring\t1\tMon A\t2\tCam Tab\tunlocked", "serial\t1\tVTR 1\t3\tDesk\tunlocked\tcontrol\t",
          "serial\t2\tVTR 2\t\t\tunlocked\t\tNone", "processing\t1\t\t3\t [31mRed\tunlocked",
          "frames\t1\tStill\t42\t\tunlocked", "hardware\tinput\t1\tBNC", "take_mode\t2\ttrue",
          "alarm\tPSU 2\tfailed", "configuration\tTake Mode\ttrue"})
        QVERIFY2(lines.contains(QLatin1String(line)), line);
    const QJsonObject all = DumpJson(hub, "h:1");
    QCOMPARE(all["levels"]["serial"].toArray().size(), 3);
    QCOMPARE(all["levels"]["serial"][0]["route"]["number"].toInt(), 3);
    QCOMPARE(all["levels"]["serial"][1]["status"].toString(), QStringLiteral("None"));
    QCOMPARE(all["levels"]["monitoring"][1]["lock"].toString(), QStringLiteral("locked_by_another_client"));
    QCOMPARE(all["inputs"][0]["status"].toString(), QStringLiteral("BNC"));
    // Input 1 had no status line, so its object has no status key at all rather than an empty one.
    QVERIFY(all["inputs"][1]["status"].isUndefined());
    // The TAKE MODE line for port 1 lands on the second output.
    QCOMPARE(all["outputs"][1]["take_mode"].toBool(), true);
    QCOMPARE(all["alarms"].toArray().size(), 2);
    QCOMPARE(all["configuration"][0]["value"].toString(), QStringLiteral("true"));
}

void TestCliFormat::changes_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("json");
    // Every expected line starts with the fixed time and a tab; the rest is kind, port number,
    // label or key, before and after.
    const QString t = QStringLiteral("2024-05-01T12:00:00.123+02:00\t");

    // Route values read "number label"; the old route's escape becomes a space, hence two spaces
    // after 3.
    QTest::newRow("route") << QByteArray("VIDEO OUTPUT ROUTING:\n0 0\n\n")
                           << t + "route\t1\tProgram\t3  [31mRed\t1 Camera 1"
                           << R"(,"after":{"label":"Camera 1","number":1,"port":0},)"
                              R"("before":{"label":"\u001b[31mRed","number":3,"port":2},"change":"route",)"
                              R"("port":{"label":"Program","number":1,"port":0}})";
    // Output 2 had no route: the before column is empty in text and null in JSON.
    QTest::newRow("first route") << QByteArray("VIDEO OUTPUT ROUTING:\n1 1\n\n")
                                 << t + "route\t2\tPreview\t\t2 Cam Tab"
                                 << R"(,"after":{"label":"Cam\tTab","number":2,"port":1},"before":null,)"
                                    R"("change":"route","port":{"label":"Preview","number":2,"port":1}})";
    // The label column shows the label after the change.
    QTest::newRow("input label") << QByteArray("INPUT LABELS:\n0 Camera One\n\n")
                                 << t + "input_label\t1\tCamera One\tCamera 1\tCamera One"
                                 << R"(,"after":"Camera One","before":"Camera 1","change":"input_label",)"
                                    R"("port":{"label":"Camera One","number":1,"port":0}})";
    QTest::newRow("output label") << QByteArray("OUTPUT LABELS:\n1 Prev\n\n")
                                  << t + "output_label\t2\tPrev\tPreview\tPrev"
                                  << R"(,"after":"Prev","before":"Preview","change":"output_label",)"
                                     R"("port":{"label":"Prev","number":2,"port":1}})";
    QTest::newRow("lock") << QByteArray("VIDEO OUTPUT LOCKS:\n1 U\n\n")
                          << t + "lock\t2\tPreview\tlocked by another client\tunlocked"
                          << R"(,"after":"unlocked","before":"locked_by_another_client","change":"lock",)"
                             R"("port":{"label":"Preview","number":2,"port":1}})";
    // A device property has no port: the number column is empty and the key takes the label
    // column; JSON gives a key in place of a port.
    QTest::newRow("device property")
        << QByteArray("VIDEOHUB DEVICE:\nFriendly name: Studio C\n\n")
        << t + "device_property\t\tFriendly name\tStudio B\tStudio C"
        << R"(,"after":"Studio C","before":"Studio B","change":"device_property",)"
           R"("key":"Friendly name"})";
    // The version has neither port nor key, so two columns are empty.
    QTest::newRow("protocol version")
        << QByteArray("PROTOCOL PREAMBLE:\nVersion: 2.9\n\n") << t + "protocol_version\t\t\t2.8\t2.9"
        << R"(,"after":"2.9","before":"2.8","change":"protocol_version"})";
    // Raising the output count first records the property; the last change is the added output at
    // port 2, number 3, whose first label is its port.
    QTest::newRow("output added (after the count's change)")
        << QByteArray("VIDEOHUB DEVICE:\nVideo outputs: 3\n\n") << t + "output_added\t3\t2\t\t2"
        << R"(,"after":"2","before":"","change":"output_added","port":{"label":"2","number":3,"port":2}})";
    // Two serial ports, labelled, ahead of each serial row's own block, so their changes come
    // before the one checked.
    const QByteArray serial =
        "VIDEOHUB DEVICE:\nSerial ports: 2\n\nSERIAL PORT LABELS:\n0 VTR 1\n1 VTR 2\n\n";
    QTest::newRow("serial link") << serial + "SERIAL PORT ROUTING:\n0 1\n\n"
                                 << t + "serial_route\t1\tVTR 1\t\t2 VTR 2"
                                 << R"(,"after":{"label":"VTR 2","number":2,"port":1},"before":null,)"
                                    R"("change":"serial_route","level":"serial",)"
                                    R"("port":{"label":"VTR 1","number":1,"port":0}})";
    // Routing to -1 unlinks: the after column is empty and JSON's after is null.
    QTest::newRow("serial unlink") << serial + "SERIAL PORT ROUTING:\n0 1\n\nSERIAL PORT ROUTING:\n0 -1\n\n"
                                   << t + "serial_route\t1\tVTR 1\t2 VTR 2\t"
                                   << R"(,"after":null,"before":{"label":"VTR 2","number":2,"port":1},)"
                                      R"("change":"serial_route","level":"serial",)"
                                      R"("port":{"label":"VTR 1","number":1,"port":0}})";
    // Lowering the serial count to 1 removes serial port 1 (number 2); its old label is the before
    // and the after is empty.
    QTest::newRow("serial port removed")
        << serial + "VIDEOHUB DEVICE:\nSerial ports: 1\n\n"
        << t + "serial_removed\t2\tVTR 2\tVTR 2\t"
        << R"(,"after":"","before":"VTR 2","change":"serial_removed","level":"serial",)"
           R"("port":{"label":"VTR 2","number":2,"port":1}})";
    // Changes on a level add a level field in JSON; the unlabelled monitoring output's label is
    // its port, "1".
    QTest::newRow("monitoring lock")
        << QByteArray("VIDEOHUB DEVICE:\nVideo monitoring outputs: 2\n\nMONITORING OUTPUT LOCKS:\n1 L\n\n")
        << t + "monitoring_lock\t2\t1\tunlocked\tlocked by another client"
        << R"(,"after":"locked_by_another_client","before":"unlocked","change":"monitoring_lock",)"
           R"("level":"monitoring","port":{"label":"1","number":2,"port":1}})";
    // An alarm not seen before has an empty before.
    QTest::newRow("alarm") << QByteArray("ALARM STATUS:\nFan 1: stalled\n\n")
                           << t + "alarm\t\tFan 1\t\tstalled"
                           << R"(,"after":"stalled","before":"","change":"alarm","key":"Fan 1"})";
    QTest::newRow("input status") << QByteArray("VIDEO INPUT STATUS:\n2 None\n\n")
                                  << t + "input_status\t3\t [31mRed\t\tNone"
                                  << R"(,"after":"None","before":"","change":"input_status",)"
                                     R"("port":{"label":"\u001b[31mRed","number":3,"port":2}})";
    // The end of the dump carries no port, key or values: all four columns after the kind are
    // empty.
    QTest::newRow("end of the dump") << QByteArray("END PRELUDE:\n\n") << t + "dump_ended\t\t\t\t"
                                     << R"(,"after":"","before":"","change":"dump_ended"})";
}

// The change a block makes, as watch prints it at a fixed time.
void TestCliFormat::changes() {
    QFETCH(QByteArray, block);
    QFETCH(QString, line);
    QFETCH(QString, json);
    THubChanges seen;
    // Collects every emission, since one row's bytes can emit changes the row does not look at.
    connect(fHub.get(), &TVideoHub::Changed, this, [&](const THubChanges& changes) { seen += changes; });
    Access::FeedAndApply(*fHub, block);
    QVERIFY(!seen.isEmpty());
    // Only the last change is checked: in rows with setup blocks or count changes, that is the
    // change the row is about.
    const THubChange& change = seen.constLast();
    QCOMPARE(ChangeLine(change, *fHub, FixedTime()), line);
    QCOMPARE(line.count(u'\t'), 5); // always six columns
    // Each row's JSON text starts with a comma, so the time field is prefixed here to make one
    // object.
    const QByteArray expected = R"({"time":"2024-05-01T12:00:00.123+02:00")" + json.toUtf8();
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(expected, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // Compared as parsed objects, so the key order written in a row does not matter.
    QCOMPARE(ChangeJson(change, *fHub, FixedTime()), object);
}

// The time of a change: ISO 8601 in local time, with milliseconds and the offset from UTC.
void TestCliFormat::localTime() {
    // Uses the current time, so only the shape and closeness are checked; a UTC time prints Z, any
    // other an offset.
    const QString text = TimeText(QDateTime::currentDateTime());
    static const QRegularExpression iso(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));
    QVERIFY2(iso.match(text).hasMatch(), qPrintable(text));
    // Read back, the text must lie within a minute of now, which a time printed in one zone but
    // marked with another offset would miss.
    const qint64 read = QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch();
    QVERIFY(qAbs(read - QDateTime::currentMSecsSinceEpoch()) < 60000);
}

} // namespace tst_core_cliformat

QUARVEL_TEST_GUILESS_MAIN(tst_core_cliformat, tst_core_cliformat::TestCliFormat)
#include "tst_core_cliformat.moc"
