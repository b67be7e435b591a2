// brantle's command line: what it asks of the run. Kept apart from main so
// that the parsing is tested from a table.
#pragma once

#include <QFile>
#include <QString>

#include <cstdio>
#include <string>

#include "Brantle.h"
#include "Protocol.h"
#include "ResultPane.h"

namespace brantle {

struct CommandLine {
    TRunOverrides Overrides;
    bool Contact = false; // contact the agent once the window is up
    QString Query;        // then walk from this node or dotted OID
    QString Screenshot;   // then save the window's picture here and end
    QString SaveResults;  // then write the results pane here and end
    QString Record;       // walk (Query, or the whole agent) and write it here as snmprec
    QString SaveWalk;     // write the walk of --query here as it arrives, then end
    // --export-table: then write this table as CSV to that file and end.
    QString ExportTable;
    QString ExportTableFile;
};

enum class ParseResult {
    Run,     // go on with the window
    Help,    // usage shown; end with 0
    Version, // version shown; end with 0
    Error,   // message in `error`; end with 2 (a usage error)
};

// Reads argv (and BRANTLE_COMMUNITY, BRANTLE_V3_AUTH_PASSPHRASE,
// BRANTLE_V3_PRIV_PASSPHRASE from the environment). Version, level and
// protocol names are checked here and stored under their canonical names.
ParseResult ParseCommandLine(int argc, char **argv, CommandLine &o, std::string &error);

void PrintUsage(FILE *out);

// Opens FILE of --save-results or --export-table for writing. "-" is
// standard output; a file that is one of the process's own standard
// outputs (/dev/stdout, /proc/self/fd/1), a pipe, a terminal or a device is
// written where it stands, without truncating it, so that what a shell
// redirection holds already is kept; any other file is truncated.
bool OpenOutput(const QString &path, QFile &file);

// Writes the pane's lines as UTF-8, each ended by a line feed. false when
// the file cannot be written.
bool SaveLines(const QString &path, const TResultPane &pane);

// For a run that contacts an agent with SNMPv3 and a security level that
// needs a passphrase the settings do not hold: the environment variable to
// set ("BRANTLE_V3_AUTH_PASSPHRASE is not set"); empty when nothing is
// missing.
QString MissingPassphrase(const mcore::ProtocolSettings &p);

} // namespace brantle
