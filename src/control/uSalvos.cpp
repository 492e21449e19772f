/*
 * Lists, loads and saves salvo files in one folder, sorts a salvo's crosspoints against the hub
 * model, and follows one take of a salvo until the hub settles it. Standing is the one
 * classification behind both PreviewSalvo and the TSalvoTake constructor, so the preview's changes
 * are exactly the results marked soPending, both judged from the hub model at construction. Take
 * (or Sent) connects to TRouteRequests::Settled, counts the crosspoints actually sent as pending
 * and marks the rest already in force. Each Settled for a matching video output gives one
 * crosspoint its final outcome and emits Updated; Done holds once the pending count is zero.
 */
#include "control/uSalvos.h"

#include "common/uProfileFiles.h"
#include "common/uQuarvelError.h"
#include "common/uTextFiles.h"
#include "control/uUndo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// Orders port strings with PortNumberLess, the same order TSalvoTake sorts its results in.
void SortPorts(QStringList& ports) {
    std::sort(ports.begin(), ports.end(), PortNumberLess);
}

// Counted(1, "route", "routes") gives "1 route"; 0 and 3 take the plural form, e.g. "0 routes", "3
// routes".
QString Counted(qsizetype n, const char* one, const char* many) {
    return QString::number(n) + u' ' + QLatin1String(n == 1 ? one : many);
}

// The message shows the absolute path in the platform's separators, so the operator sees where the
// write failed even for a relative folder.
[[noreturn]] void ThrowCannotCreate(const QString& path, const QString& reason) {
    throw EQuarvelError(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), reason));
}

// A leading dot rejects hidden names and also "." and ".."; slashes and backslashes keep the file
// inside the folder; code points below 32 and 127 (DEL) are control characters.
bool IsBadName(const QString& name) {
    return name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(u'\\') ||
           std::any_of(name.cbegin(), name.cend(),
                       [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
}

} // namespace

QStringList TSalvoFolder::List() const {
    const QDir dir(fFolder);
    // An unset folder gives an empty list instead of listing the process's current directory,
    // which a QDir on an empty path would refer to.
    if (fFolder.isEmpty() || !dir.exists())
        return {};
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Files))
        if (name.endsWith(QLatin1String(RoutingProfileExt), Qt::CaseInsensitive))
            names.append(name);
    // Names equal but for letter case fall back to case-sensitive order, so the order is total and
    // repeatable, e.g. "Alpha.vhpref" before "alpha.vhpref" because 'A' (65) sorts below 'a' (97).
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

QString TSalvoFolder::DisplayName(const QString& fileName) {
    const QLatin1String ext(RoutingProfileExt);
    // "Show.VHPREF" gives "Show"; a name without the extension comes back unchanged.
    return fileName.endsWith(ext, Qt::CaseInsensitive) ? fileName.chopped(ext.size()) : fileName;
}

QString TSalvoFolder::PathOf(const QString& fileName) const {
    return QDir(fFolder).filePath(fileName);
}

TVideoHubRoutes TSalvoFolder::Load(const QString& fileName) const {
    // Nothing is caught here: read and parse errors reach the caller.
    return ParseRoutingProfile(ReadUserTextFile(PathOf(fileName)));
}

TSalvoSaveResult TSalvoFolder::Save(const QString& name, const TVideoHubRoutes& routes,
                                    bool overwrite) const {
    TSalvoSaveResult result;
    // Trimming first means " Show " saves as "Show.vhpref"; a rejected name returns the default
    // result, ssBadName with an empty path.
    const QString trimmed = name.trimmed();
    if (IsBadName(trimmed) || trimmed == QLatin1String(".."))
        return result;
    const QLatin1String ext(RoutingProfileExt);
    // The extension test ignores case, so "Show.VHPREF" keeps its extension instead of becoming
    // "Show.VHPREF.vhpref".
    result.path = PathOf(trimmed.endsWith(ext, Qt::CaseInsensitive) ? trimmed : trimmed + ext);
    // mkpath also succeeds when the folder exists, so it runs on every save.
    if (!QDir().mkpath(fFolder))
        ThrowCannotCreate(result.path, QStringLiteral("The folder cannot be made"));
    const QStringList lines = RoutingProfileLines(routes);
    if (overwrite) {
        WriteTextFileLines(result.path, lines);
        result.outcome = TSalvoSave::ssSaved;
        return result;
    }
    // Created exclusively: a file of that name, even one made a moment ago, is never replaced.
    QFile file(result.path);
    // NewOnly makes open fail when the path exists, so checking and creating are one step. A
    // failed open on an existing path, or on a symbolic link whose target is gone (which exists()
    // reports as absent), is ssExists; any other reason throws.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFileInfo::exists(result.path) || QFileInfo(result.path).isSymLink()) {
            result.outcome = TSalvoSave::ssExists;
            return result;
        }
        ThrowCannotCreate(result.path, file.errorString());
    }
    const QByteArray bytes = EncodeTextFileLines(lines);
    // A short write or failed flush removes the partial file so no truncated salvo is left; the
    // error text is taken before close, which could replace it.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        file.remove();
        ThrowCannotCreate(result.path, reason);
    }
    file.close();
    // Closing flushes what is still buffered and can fail there; the file is removed in that case
    // too.
    if (file.error() != QFileDevice::NoError) {
        const QString reason = file.errorString();
        file.remove();
        ThrowCannotCreate(result.path, reason);
    }
    result.outcome = TSalvoSave::ssSaved;
    return result;
}

// Any staged route, even a single one, wins over the hub's routing; otherwise outputs with an
// empty route are left out.
TVideoHubRoutes TSalvoFolder::RoutesToSave(const TVideoHub& hub, const TVideoHubRoutes& staged) {
    if (!staged.isEmpty())
        return staged;
    TVideoHubRoutes routes;
    for (const TVideoHubIO* output : hub.Outputs())
        if (!output->route.isEmpty())
            routes.insert(output->id, output->route);
    return routes;
}

namespace {

// Where one crosspoint of a salvo stands on the hub now; soPending: its route would change.
TSalvoOutcome Standing(const TVideoHub& hub, const QString& outputPort, const QString& input) {
    // Checks run in order: a missing output or input first, then a route already in force, then
    // the lock, so a locked output already on the input counts as already in force.
    const TVideoHubIO* output = hub.Outputs().value(outputPort);
    if (!output || !hub.Inputs().contains(input))
        return TSalvoOutcome::soUnknownPort;
    if (output->route == input)
        return TSalvoOutcome::soAlreadyInForce;
    if (output->lock == TVideoHubIOLock::vhlLocked)
        return TSalvoOutcome::soSkippedLocked;
    return TSalvoOutcome::soPending;
}

} // namespace

TSalvoPreview PreviewSalvo(const TVideoHub& hub, const TVideoHubRoutes& salvo) {
    TSalvoPreview preview;
    for (auto it = salvo.cbegin(); it != salvo.cend(); ++it) {
        // Anything else Standing returns is soPending, which lands in the default branch as a
        // change to stage.
        switch (Standing(hub, it.key(), it.value())) {
        case TSalvoOutcome::soUnknownPort:
            preview.unknown.append(it.key());
            break;
        case TSalvoOutcome::soAlreadyInForce:
            preview.alreadyInForce.append(it.key());
            break;
        case TSalvoOutcome::soSkippedLocked:
            preview.locked.append(it.key());
            break;
        default:
            preview.changes.insert(it.key(), it.value());
            break;
        }
    }
    SortPorts(preview.alreadyInForce);
    SortPorts(preview.locked);
    SortPorts(preview.unknown);
    return preview;
}

QString SalvoPreviewText(const TSalvoPreview& preview) {
    // The change count always appears, even at zero; the other parts appear only when non-empty.
    QStringList parts{Counted(preview.changes.size(), "route to change", "routes to change")};
    if (!preview.alreadyInForce.isEmpty())
        parts.append(QString::number(preview.alreadyInForce.size()) + QStringLiteral(" already in force"));
    if (!preview.locked.isEmpty())
        parts.append(Counted(preview.locked.size(), "output locked by another client",
                             "outputs locked by another client"));
    if (!preview.unknown.isEmpty())
        parts.append(Counted(preview.unknown.size(), "crosspoint names ports this hub lacks",
                             "crosspoints name ports this hub lacks"));
    return parts.join(QStringLiteral(", "));
}

TSalvoTake::TSalvoTake(const TVideoHub& hub, TRouteRequests& requests, const TVideoHubRoutes& salvo)
    : fRequests(requests), fPreview(PreviewSalvo(hub, salvo)) {
    for (auto it = salvo.cbegin(); it != salvo.cend(); ++it)
        fResults.append({it.key(), it.value(), Standing(hub, it.key(), it.value())});
    // Sorting by output port gives Results port order whatever order the salvo map iterates in.
    std::sort(fResults.begin(), fResults.end(), [](const TSalvoCrosspoint& a, const TSalvoCrosspoint& b) {
        return PortNumberLess(a.output, b.output);
    });
}

TVideoHubRoutes TSalvoTake::Take(TUndo* undo) {
    if (fStarted)
        return {};
    // If the request throws, Sent is never reached: nothing is connected and no crosspoint is
    // followed.
    const TVideoHubRoutes sent = undo ? undo->Request(fPreview.changes) : fRequests.Request(fPreview.changes);
    Sent(sent);
    return sent;
}

void TSalvoTake::Sent(const TVideoHubRoutes& sent) {
    if (fStarted)
        return;
    fStarted = true;
    // fStarted guards this line, so the slot is connected at most once.
    connect(&fRequests, &TRouteRequests::Settled, this, &TSalvoTake::Settled);
    for (TSalvoCrosspoint& c : fResults) {
        if (c.outcome != TSalvoOutcome::soPending)
            continue;
        // contains tells a missing key apart from the empty string value() returns for it. A
        // crosspoint not sent with its own input is marked already in force, e.g. when the model
        // changed after construction and nothing was left to send.
        if (sent.value(c.output) == c.input && sent.contains(c.output))
            ++fPending;
        else
            c.outcome = TSalvoOutcome::soAlreadyInForce;
    }
}

QList<TSalvoCrosspoint> TSalvoTake::Results() const {
    return fResults;
}

void TSalvoTake::Settled(const TPortKey& output, const QString& input, TRouteOutcome outcome) {
    // Settled arrives for every level; crosspoints hold only video port numbers.
    if (output.level != TPortLevel::plVideo)
        return; // salvos route video outputs
    // Salvo keys are outputs, so at most one crosspoint matches; a crosspoint already settled is
    // skipped.
    for (TSalvoCrosspoint& c : fResults) {
        if (c.output != output.number || c.outcome != TSalvoOutcome::soPending)
            continue;
        // An rroNotConfirmed outcome falls through to the final else and becomes soNotConfirmed.
        if (c.input != input)
            c.outcome = TSalvoOutcome::soReplaced; // settled under the newer request's input
        else if (outcome == TRouteOutcome::rroConfirmed)
            c.outcome = TSalvoOutcome::soConfirmed;
        else if (outcome == TRouteOutcome::rroRefused)
            c.outcome = TSalvoOutcome::soRefused;
        else if (outcome == TRouteOutcome::rroDropped)
            c.outcome = TSalvoOutcome::soNotSent;
        else if (outcome == TRouteOutcome::rroReplaced)
            c.outcome = TSalvoOutcome::soReplaced;
        else
            c.outcome = TSalvoOutcome::soNotConfirmed;
        // Each crosspoint leaves soPending once, so fPending drops once per sent crosspoint; Done
        // becomes true at zero.
        --fPending;
        emit Updated();
        return;
    }
}

QString TSalvoTake::OutcomeText(TSalvoOutcome outcome) {
    switch (outcome) {
    case TSalvoOutcome::soPending:
        return QStringLiteral("waiting for the hub");
    case TSalvoOutcome::soConfirmed:
        return QStringLiteral("confirmed");
    case TSalvoOutcome::soRefused:
        return QStringLiteral("refused");
    case TSalvoOutcome::soNotConfirmed:
        return QStringLiteral("not confirmed");
    case TSalvoOutcome::soNotSent:
        return QStringLiteral("not sent");
    case TSalvoOutcome::soReplaced:
        return QStringLiteral("replaced by a newer request");
    case TSalvoOutcome::soAlreadyInForce:
        return QStringLiteral("already in force");
    case TSalvoOutcome::soSkippedLocked:
        return QStringLiteral("skipped (locked)");
    case TSalvoOutcome::soUnknownPort:
        return QStringLiteral("unknown port");
    }
    // Reached only for a value outside the enum; it gives an empty text.
    return QString();
}
