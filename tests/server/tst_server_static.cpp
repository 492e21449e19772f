// The web panel's files as quarvel-server serves them from its resources: which paths are served
// and with what content type, that nothing outside the listed files can be reached, and that the
// panel loads nothing from elsewhere and holds no inline script or style (its responses carry
// "Content-Security-Policy: default-src 'self'", which would block them).

#include "server/uServerStatic.h"
#include "test_main.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace tst_server_static {

namespace {

// The files compiled in (web/web.qrc).
QStringList PanelFiles() {
    // Walks the ":/web" resource tree, subfolders included, and strips the ":/web/" prefix so that
    // each name is relative (for example "app.js") and can be requested as "/" plus the name;
    // sorting gives a stable order for the checks that loop over the list.
    QStringList files;
    QDirIterator it(QStringLiteral(":/web"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(QStringLiteral(":/web/").size()));
    files.sort();
    return files;
}

// Returns the body exactly as the server would send it, or an empty array when the name is not
// served.
QByteArray PanelText(const QString& name) {
    const std::optional<TStaticFile> file = WebPanelFile("/" + name.toLatin1());
    return file ? file->body : QByteArray();
}

} // namespace

class TestServerStatic : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a request path with the content type expected; the rows after the served
    // files try traversal, percent-encoding, doubled or back slashes, hidden names, a missing
    // leading slash and resource or file-system paths, all of which must yield no file.
    void paths_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("contentType"); // empty: not served
        QTest::newRow("root is the page") << QByteArray("/") << QByteArray("text/html; charset=utf-8");
        QTest::newRow("the page by name")
            << QByteArray("/index.html") << QByteArray("text/html; charset=utf-8");
        QTest::newRow("module") << QByteArray("/app.js") << QByteArray("text/javascript; charset=utf-8");
        QTest::newRow("another module")
            << QByteArray("/matrix.js") << QByteArray("text/javascript; charset=utf-8");
        QTest::newRow("style") << QByteArray("/style.css") << QByteArray("text/css; charset=utf-8");
        QTest::newRow("icon") << QByteArray("/icon.svg") << QByteArray("image/svg+xml");
        QTest::newRow("unknown file") << QByteArray("/nothing.js") << QByteArray();
        QTest::newRow("the resource list itself") << QByteArray("/web.qrc") << QByteArray();
        QTest::newRow("up and out") << QByteArray("/../web/app.js") << QByteArray();
        QTest::newRow("encoded dots") << QByteArray("/%2e%2e/app.js") << QByteArray();
        QTest::newRow("encoded name") << QByteArray("/app%2ejs") << QByteArray();
        QTest::newRow("a folder") << QByteArray("/web/app.js") << QByteArray();
        QTest::newRow("double slash") << QByteArray("//app.js") << QByteArray();
        QTest::newRow("back slash") << QByteArray("/..\\app.js") << QByteArray();
        QTest::newRow("hidden name") << QByteArray("/.app.js") << QByteArray();
        QTest::newRow("no slash") << QByteArray("app.js") << QByteArray();
        QTest::newRow("resource path") << QByteArray(":/web/app.js") << QByteArray();
        QTest::newRow("file system") << QByteArray("/etc/passwd") << QByteArray();
        QTest::newRow("empty") << QByteArray("") << QByteArray();
    }

    void paths() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, contentType);
        const std::optional<TStaticFile> file = WebPanelFile(path);
        // A row with an empty type passes only if nothing is returned; otherwise the file must
        // exist, have exactly that type and a non-empty body.
        if (contentType.isEmpty()) {
            QVERIFY2(!file, path.constData());
            return;
        }
        QVERIFY2(file, path.constData());
        QCOMPARE(file->contentType, contentType);
        QVERIFY(!file->body.isEmpty());
    }

    // Every file compiled in is served, with a type; the page is the one at "/".
    void everyFileServed() {
        const QStringList files = PanelFiles();
        QVERIFY(files.contains(QStringLiteral("index.html")));
        QVERIFY(files.contains(QStringLiteral("app.js")));
        for (const QString& name : files) {
            const std::optional<TStaticFile> file = WebPanelFile("/" + name.toLatin1());
            QVERIFY2(file, qPrintable(name));
            QVERIFY2(!file->contentType.isEmpty(), qPrintable(name));
        }
        // "/" must return the same bytes as "/index.html", not merely some page.
        QCOMPARE(WebPanelFile("/")->body, WebPanelFile("/index.html")->body);
    }

    // The page and its modules name only files compiled in: nothing from another origin, no
    // module that would be missing at run time.
    void referencesStayInside() {
        const QStringList list = PanelFiles();
        // A set gives direct lookups for the many name checks below.
        const QSet<QString> files(list.cbegin(), list.cend());
        const QByteArray page = PanelText(QStringLiteral("index.html"));
        // Captures only double-quoted src and href values, which must equal a listed name exactly,
        // so "./app.js" or "/app.js" would fail; "#" alone is skipped as a link to the page
        // itself.
        static const QRegularExpression attribute(QStringLiteral("(?:src|href)=\"([^\"]*)\""));
        for (auto it = attribute.globalMatch(QString::fromUtf8(page)); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (target == QLatin1String("#"))
                continue;
            QVERIFY2(files.contains(target), qPrintable(QStringLiteral("index.html names ") + target));
        }
        // Matches an import at the start of a line whose "from" names a "./" path, capturing the
        // name without "./"; anyImport counts every import at a line start, whatever its source.
        static const QRegularExpression import(
            QStringLiteral("(?:^|\\n)\\s*import\\b[^;]*?from\\s+\"\\./([^\"]+)\""));
        static const QRegularExpression anyImport(QStringLiteral("(?:^|\\n)\\s*import\\b"));
        for (const QString& name : files) {
            if (!name.endsWith(QLatin1String(".js")))
                continue;
            const QString text = QString::fromUtf8(PanelText(name));
            int imports = 0;
            // The iterator advances in the loop header, so each match adds one.
            for (auto it = anyImport.globalMatch(text); it.hasNext(); it.next())
                ++imports;
            int local = 0;
            for (auto it = import.globalMatch(text); it.hasNext();) {
                const QString target = it.next().captured(1);
                QVERIFY2(files.contains(target), qPrintable(name + QStringLiteral(" imports ") + target));
                ++local;
            }
            // The two counts differ when an import names a package or another path; for example
            // `import { a } from "./matrix.js";` plus `import x from "lib";` gives 2 imports
            // against 1 local, and the check fails.
            QVERIFY2(imports == local,
                     qPrintable(name + QStringLiteral(" imports something not of the panel")));
            // Any occurrence fails, including one in a comment or a string.
            QVERIFY2(!text.contains(QLatin1String("http://")) && !text.contains(QLatin1String("https://")),
                     qPrintable(name + QStringLiteral(" names another site")));
        }
    }

    // The security policy allows scripts and styles only from files: no inline ones.
    void nothingInline() {
        const QString page = QString::fromUtf8(PanelText(QStringLiteral("index.html")));
        // The lookahead rejects a script tag only if "src=" appears before its closing ">":
        // `<script type="module" src="app.js">` passes, while `<script>` or `<script
        // type="module">` matches and fails the test.
        static const QRegularExpression inlineScript(QStringLiteral("<script(?![^>]*\\bsrc=)[^>]*>"));
        QVERIFY2(!inlineScript.match(page).hasMatch(), "a script without src");
        QVERIFY(!page.contains(QLatin1String("<style")));
        // The leading space limits this to a style attribute.
        QVERIFY(!page.contains(QLatin1String(" style=")));
        // Catches attributes such as ` onclick="` that run inline code, which the policy would
        // block.
        static const QRegularExpression handler(QStringLiteral("\\son[a-z]+=\""));
        QVERIFY2(!handler.match(page).hasMatch(), "an inline event handler");
    }
};

} // namespace tst_server_static

QUARVEL_TEST_GUILESS_MAIN(tst_server_static, tst_server_static::TestServerStatic)
#include "tst_server_static.moc"
