/*
 * Turns the environment and the arguments into a CommandLine, and opens or writes the output files
 * a run names. ParseCommandLine reads the environment first and the arguments after it, so
 * --community replaces what BRANTLE_COMMUNITY gave. SaveLines leaves it to OpenOutput to pick
 * between a descriptor and a truncated file. MissingPassphrase looks at protocol settings instead
 * of a CommandLine, so it is a check separate from parsing. Failures go back to the caller as
 * return values; nothing here ends the process.
 */
#include "CommandLine.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "MessageBox.h"
#include "Protocol.h"

namespace brantle {

// The ranges and protocol names in this text are typed by hand, while ParseCommandLine checks
// against mcore, so a change there has to be repeated here.
void PrintUsage(FILE *out) {
    std::fputs("Usage: brantle [options]\n"
               "A one-window SNMP manager.\n\n"
               "Options (for this run only; nothing of them is saved):\n"
               "  --agent ADDR        agent to contact (address[:port], IPv6 as\n"
               "                      [address]:port or a bare address)\n"
               "  --community TEXT    community string; BRANTLE_COMMUNITY in the\n"
               "                      environment does the same without showing it\n"
               "                      in the process list\n"
               "  --snmp-version V    1, 2c or 3 (Query walks with GetBulk in 2c and 3)\n"
               "  --max-repetitions N GetBulk size for 2c and 3 (1-1000)\n"
               "  --v3-user NAME      SNMPv3 user name\n"
               "  --v3-level LEVEL    noAuthNoPriv, authNoPriv or authPriv\n"
               "  --v3-auth PROTO     MD5, SHA, SHA-224, SHA-256, SHA-384 or SHA-512\n"
               "  --v3-priv PROTO     DES, AES-128, AES-192 or AES-256\n"
               "                      (the passphrases only from the environment:\n"
               "                      BRANTLE_V3_AUTH_PASSPHRASE, BRANTLE_V3_PRIV_PASSPHRASE)\n"
               "  --contact           contact the agent at start\n"
               "  --query NODE|OID    then walk the agent from the MIB node NODE, or\n"
               "                      through the subtree of the dotted OID\n"
               "  --browse-all        tick \"Query untill no-such\" for the walk\n"
               "  --mib MODULE        also load this MIB module (repeatable; ALL loads\n"
               "                      every module in the folders searched)\n"
               "  --screenshot FILE   then save a picture of the window to FILE and end\n"
               "  --save-results FILE then write the results pane to FILE and end\n"
               "                      (the pane keeps its newest lines only)\n"
               "  --save-walk FILE    write every line of the --query walk to FILE as it\n"
               "                      arrives, whatever the pane keeps, and end\n"
               "  --record FILE       contact, walk the --query node (the whole agent\n"
               "                      without --query) and write what it answers to\n"
               "                      FILE as an snmprec recording, sorted by OID; end\n"
               "  --export-table NODE FILE\n"
               "                      contact, read the table NODE and write it to FILE\n"
               "                      as CSV (a header line, then a line per row) and end\n"
               "  --help              show this text\n"
               "  --version           show the version\n",
               out);
}

ParseResult ParseCommandLine(int argc, char **argv, CommandLine &o, std::string &error) {
    // HasCommunity is set whenever the variable exists, even if it is empty, so a community given
    // as empty can be told from none given.
    if (const char *c = std::getenv("BRANTLE_COMMUNITY")) {
        o.Overrides.Community = QString::fromLocal8Bit(c);
        o.Overrides.HasCommunity = true;
    }
    if (const char *p = std::getenv("BRANTLE_V3_AUTH_PASSPHRASE"))
        o.Overrides.V3AuthPassphrase = QString::fromLocal8Bit(p);
    if (const char *p = std::getenv("BRANTLE_V3_PRIV_PASSPHRASE"))
        o.Overrides.V3PrivPassphrase = QString::fromLocal8Bit(p);

    // Lets each bad argument end the parsing in one statement. Fields of `o` filled before the
    // error keep their values, so `o` is only complete when the result is Run.
    auto fail = [&](std::string message) {
        error = std::move(message);
        return ParseResult::Error;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option but the switches takes the next argument as its value.
        const char *v = nullptr;
        // Moves the loop's own index on, so that the value is not read as an option in the next
        // round. Whatever comes next is taken, dashes or not: in "--agent --contact" the agent
        // becomes "--contact".
        auto value = [&]() -> bool {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        // Stores the name looked up from the parsed number, not the user's spelling. When the
        // parser knows no such name, `into` stays as it was and the caller reports the error.
        auto named = [](std::optional<smiUINT32> parsed, std::string (*name)(smiUINT32), QString &into) {
            if (!parsed) return false;
            into = QString::fromStdString(name(*parsed));
            return true;
        };
        // Help and version return at once: arguments after them are not looked at, but a bad one
        // before them has already ended in Error.
        if (a == "--help" || a == "-h") {
            return ParseResult::Help;
        } else if (a == "--version") {
            return ParseResult::Version;
        } else if (a == "--contact") {
            o.Contact = true;
        } else if (a == "--browse-all") {
            o.Overrides.BrowseAll = true;
        } else if (a == "--export-table") {
            // Both values must be there before either is taken. With "brantle --export-table
            // NODE", argc is 3 and i is 1, so i + 2 reaches argc and the option is refused.
            if (i + 2 >= argc) return fail("--export-table needs a node and a file");
            o.ExportTable = QString::fromLocal8Bit(argv[++i]);
            o.ExportTableFile = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--agent" || a == "--community" || a == "--query" || a == "--screenshot" ||
                   a == "--save-results" || a == "--save-walk" || a == "--record" || a == "--mib" || a == "--snmp-version" || a == "--max-repetitions" ||
                   a == "--v3-user" || a == "--v3-level" || a == "--v3-auth" || a == "--v3-priv") {
            // An option listed in the condition above also needs a branch below, or its value
            // would be consumed and silently dropped.
            if (!value()) return fail(a + " needs a value");
            const QString text = QString::fromLocal8Bit(v);
            if (a == "--agent") {
                o.Overrides.Agent = text;
            } else if (a == "--community") {
                o.Overrides.Community = text;
                o.Overrides.HasCommunity = true;
            } else if (a == "--query") {
                o.Query = text;
            } else if (a == "--screenshot") {
                o.Screenshot = text;
            } else if (a == "--save-results") {
                o.SaveResults = text;
            } else if (a == "--record") {
                o.Record = text;
            } else if (a == "--save-walk") {
                o.SaveWalk = text;
            } else if (a == "--mib") {
                // Appends, so repeated options add up; the other options here keep only the last
                // value given.
                o.Overrides.Mibs << text;
            } else if (a == "--snmp-version") {
                if (!named(mcore::ParseVersion(v), mcore::VersionName, o.Overrides.SnmpVersion))
                    return fail(std::string("--snmp-version takes 1, 2c or 3, not ") + v);
            } else if (a == "--max-repetitions") {
                int32_t n = 0;
                // The limit comes from mcore for both the test and the message. The number is
                // stored as written back from n, not as the user typed it.
                if (!ParseInteger(text, n) || n < 1 || n > mcore::kMaxRepetitionsLimit)
                    return fail(std::string("--max-repetitions takes a number from 1 to ") +
                                std::to_string(mcore::kMaxRepetitionsLimit) + ", not " + v);
                o.Overrides.MaxRepetitions = QString::number(n);
            } else if (a == "--v3-user") {
                // The length counts UTF-8 bytes, not characters: 16 letters of two bytes each just
                // fit, 17 make 34 bytes and are refused.
                if (text.isEmpty() || text.toUtf8().size() > 32) return fail("--v3-user takes a name of 1 to 32 bytes");
                o.Overrides.V3User = text;
            } else if (a == "--v3-level") {
                if (!named(mcore::ParseLevel(v), mcore::LevelName, o.Overrides.V3Level))
                    return fail(std::string("--v3-level takes noAuthNoPriv, authNoPriv or authPriv, not ") + v);
            } else if (a == "--v3-auth") {
                if (!named(mcore::ParseAuth(v), mcore::AuthName, o.Overrides.V3Auth))
                    return fail(std::string("--v3-auth takes MD5, SHA, SHA-224, SHA-256, SHA-384 or SHA-512, not ") +
                                v);
            } else if (a == "--v3-priv") {
                if (!named(mcore::ParsePriv(v), mcore::PrivName, o.Overrides.V3Priv))
                    return fail(std::string("--v3-priv takes DES, AES-128, AES-192 or AES-256, not ") + v);
            }
        } else {
            return fail("unknown option " + a + " (see --help)");
        }
    }
    // Checked after the loop so that the two options may come in either order. --record has no
    // such check, since without a query it walks the whole agent.
    if (!o.SaveWalk.isEmpty() && o.Query.isEmpty()) return fail("--save-walk needs --query");
    return ParseResult::Run;
}

bool OpenOutput(const QString &path, QFile &file) {
    // DontCloseHandle leaves descriptor 1 open for the rest of the process when the QFile is
    // closed.
    if (path == QLatin1String("-")) return file.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // stat follows links, so a link is judged by its target. When it fails, as for a file that
    // does not exist yet, the plain open at the end decides.
    if (::stat(native.constData(), &st) == 0) {
        // Our own standard output or error, wherever it points: written
        // through the open descriptor, on from where it stands.
        for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            struct stat own {};
            // Device and inode together identify a file whatever path leads to it. With
            // "--save-results out.txt > out.txt" both match descriptor 1, so the output already in
            // the file is not truncated.
            if (::fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino)
                return file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        }
        // Directories are left out here and go on to the plain open, which fails for them.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return false;
            // On success the QFile owns the descriptor and closes it; on failure it is still ours
            // and would leak without the close below.
            if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) return true;
            ::close(fd);
            return false;
        }
    }
    // A plain file rather than write-and-rename, so that the file a user
    // named keeps its place (a link stays a link).
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

bool SaveLines(const QString &path, const TResultPane &pane) {
    QFile f;
    if (!OpenOutput(path, f)) return false;
    // QFile buffers its writes, so an error such as a full disk may show only at the flush;
    // without it the result could be true for an incomplete file.
    return pane.WriteText(f) && f.flush();
}

// The comparisons rely on the level constants rising with strength, so authPriv passes both tests.
// If both passphrases are empty, only the authentication one is named; the other is reported once
// that is set.
QString MissingPassphrase(const mcore::ProtocolSettings &p) {
    if (p.Version != KXSNMP_VERSION_3) return {};
    if (p.Level >= KXSNMP_AUTH_NOPRIV && p.AuthPassphrase.empty())
        return QStringLiteral("BRANTLE_V3_AUTH_PASSPHRASE is not set");
    if (p.Level >= KXSNMP_AUTH_PRIV && p.PrivPassphrase.empty())
        return QStringLiteral("BRANTLE_V3_PRIV_PASSPHRASE is not set");
    return {};
}

} // namespace brantle
