// The simulator's settings: the command line, the default labels and the labels file.
// Nothing here touches the network; everything is validated before the server starts.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace hubsim {

// The largest input or output count the simulator accepts.
constexpr int PortCountLimit = 4096;

// Everything the simulator needs to run, already checked. Labels are kept as the UTF-8 bytes
// they go out as on the wire.
struct HubConfig {
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 listenPort = 9990;
    int inputs = 12;
    int outputs = 12;
    QByteArray uniqueId = "5D3A91C07E2B";
    QByteArray modelName; // filled from the counts when not given
    QByteArray friendlyName = "Simulated Hub";
    QList<QByteArray> inputLabels;  // exactly `inputs` entries once parsed
    QList<QByteArray> outputLabels; // exactly `outputs` entries once parsed
    double churnPerSecond = 0;      // random route changes a second, 0 for none
    bool verbose = false;
    // Fault drills; a negative count or delay means the drill is off.
    bool crlf = false;
    int dribbleMs = -1;
    int dropAfter = -1;
    int resetAfter = -1;
    int stallAfter = -1;
    bool badUtf8 = false;
};

enum class ParseOutcome { Run, Help, Error };

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::Error;
    QString text; // the help text, or the error message
    HubConfig config;
};

// Parses the arguments (args[0] is the program). Never exits and never prints.
ParseResult ParseCommandLine(const QStringList& args);

// The labels a fresh simulator starts with: a studio's worth for 12 x 12, "Input 1"... otherwise.
QList<QByteArray> DefaultInputLabels(int inputs, int outputs);
QList<QByteArray> DefaultOutputLabels(int inputs, int outputs);

// Applies a labels file (an "OUTPUT LABELS:" and an "INPUT LABELS:" block, UTF-8 with or without a
// byte-order mark, or UTF-16 with one; CR LF, LF or CR line ends) to the label lists of config.
// Returns an empty string on success, otherwise the reason; config is then left unchanged.
QString ApplyLabelsFile(const QString& path, HubConfig& config);

// Same, from the file's bytes; `name` only appears in messages.
QString ApplyLabelsText(const QByteArray& bytes, const QString& name, HubConfig& config);

// True for valid UTF-8 that holds no CR, LF or NUL: bytes that can stand as one label on the wire.
bool IsWireSafeLabel(const QByteArray& label);

} // namespace hubsim
