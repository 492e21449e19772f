#pragma once
// quarvel-server's command line and its program: run the server, check the configuration, and
// manage the users file. Exit codes: 0 done, 1 a failure while running (cannot listen, cannot
// write the users file), 2 a usage or configuration problem (every one named on standard error).
//
//   quarvel-server --config FILE                     run until SIGINT or SIGTERM
//   quarvel-server --config FILE --check             check and exit
//   quarvel-server --config FILE --add-user NAME --role ROLE [--hubs NAMES] [--outputs RANGES]
//                                                    (the password: one line on standard input)
//   quarvel-server --config FILE --remove-user NAME
//   quarvel-server --config FILE --add-token NAME --role ROLE [--hubs NAMES] [--outputs RANGES]
//                                                    (prints the new token once)
//   quarvel-server --config FILE --remove-token NAME

#include <QStringList>

// Runs the program for the arguments (with the program's name first). Needs a QCoreApplication.
int RunQuarvelServer(const QStringList& arguments);
