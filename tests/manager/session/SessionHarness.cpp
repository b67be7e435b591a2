/*
 * Turns the output of net-snmp's command line tools into something the window's result lines can
 * be compared with, and sets up the process the session tests run in. ExpectedWalkLines runs
 * snmpwalk, joins its output into records and passes each through LineFor, which rebuilds the
 * binding and formats it with varbind::FormatVarBindLine. The notification helpers run a sending
 * tool while the window's event loop keeps turning. main chooses the trap port and installs the
 * box recorder before any test starts, and the accessors read those two globals.
 */
#include "SessionHarness.h"

#include <cstdlib>
#include <sstream>

#include "VarBindText.h"
#include "kxsmi.h"

namespace harness {

namespace {
int gTrapPort = 0;
std::vector<brantle::BoxRequest> gBoxes;

// Empty parts are skipped, so the leading dot of numeric names does no harm: ".1.3.6" gives 1, 3,
// 6. A part that does not start with a number makes stoul throw.
std::vector<uint32_t> Subids(const std::string &dotted) {
    std::vector<uint32_t> out;
    std::stringstream s(dotted);
    std::string part;
    while (std::getline(s, part, '.'))
        if (!part.empty()) out.push_back(static_cast<uint32_t>(std::stoul(part)));
    return out;
}

// One binding as snmpwalk printed it (-On -Ox -Oe: numeric names, strings in
// hex), turned back into the records the window is handed.
std::string LineFor(const std::string &name, const std::string &type, const std::string &rest) {
    // oid and v just point into nameIds, bytes and valueIds. These are therefore declared for the
    // whole function and must not change size once their address is taken.
    std::vector<uint32_t> nameIds = Subids(name);
    smiOID oid{static_cast<smiUINT32>(nameIds.size()), nameIds.data()};
    smiVALUE v{};
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> valueIds;
    if (type == "Hex-STRING:" || type == "\"\"") {
        std::stringstream s(rest);
        std::string h;
        while (s >> h) bytes.push_back(static_cast<uint8_t>(std::stoul(h, nullptr, 16)));
        v.syntax = SNMP_SYNTAX_OCTETS;
        v.value.string = {static_cast<smiUINT32>(bytes.size()), bytes.data()};
    } else if (type == "STRING:") {
        // Printable text that -Ox left alone: "text".
        std::string text = rest.size() >= 2 ? rest.substr(1, rest.size() - 2) : rest;
        bytes.assign(text.begin(), text.end());
        v.syntax = SNMP_SYNTAX_OCTETS;
        v.value.string = {static_cast<smiUINT32>(bytes.size()), bytes.data()};
    } else if (type == "OID:") {
        valueIds = Subids(rest);
        v.syntax = SNMP_SYNTAX_OID;
        v.value.oid = {static_cast<smiUINT32>(valueIds.size()), valueIds.data()};
    } else if (type == "INTEGER:") {
        v.syntax = SNMP_SYNTAX_INT;
        v.value.sNumber = static_cast<smiINT32>(std::stol(rest));
    } else if (type == "Timeticks:") {
        v.syntax = SNMP_SYNTAX_TIMETICKS;
        // The raw count stands in brackets before the readable time: from "(4711) 0:00:47.11" the
        // parse starts after "(" and stops at ")", giving 4711.
        v.value.uNumber = static_cast<smiUINT32>(std::stoul(rest.substr(rest.find('(') + 1)));
    } else if (type == "Counter32:") {
        v.syntax = SNMP_SYNTAX_CNTR32;
        v.value.uNumber = static_cast<smiUINT32>(std::stoul(rest));
    } else if (type == "Gauge32:") {
        v.syntax = SNMP_SYNTAX_GAUGE32;
        v.value.uNumber = static_cast<smiUINT32>(std::stoul(rest));
    } else if (type == "IpAddress:") {
        for (uint32_t b : Subids(rest)) bytes.push_back(static_cast<uint8_t>(b));
        v.syntax = SNMP_SYNTAX_IPADDR;
        v.value.string = {static_cast<smiUINT32>(bytes.size()), bytes.data()};
    } else {
        // Marks the test as failed but lets the walk go on, with an empty line in this binding's
        // place.
        ADD_FAILURE() << "snmpwalk type not handled here: " << type;
        return {};
    }
    return varbind::FormatVarBindLine(oid, v);
}
} // namespace

int TrapPort() { return gTrapPort; }

QString TrapAddress() { return QStringLiteral("127.0.0.1:%1").arg(gTrapPort); }

std::unique_ptr<QProcess> StartNotification(const QString &tool, const QStringList &args) {
    // Static, so that the calls share one folder and it outlives the processes handed to the
    // callers.
    static testsupport::TempDir state;
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIBS", "");
    env.insert("MIBDIRS", "/nonexistent");
    env.insert("SNMPCONFPATH", "/nonexistent");
    env.insert("SNMP_PERSISTENT_DIR", QString::fromStdString(state.path()));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(tool, QStringList{"-m", "", "-M", "/nonexistent"} + args);
    return p;
}

int FinishNotification(QProcess &tool, int ms) {
    // Waits by turning the event loop; a blocking wait would keep the window from acknowledging an
    // inform.
    if (!WaitFor([&] { return tool.state() == QProcess::NotRunning; }, ms)) return -1;
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

int SendNotification(const QString &tool, const QStringList &args) {
    // If the wait runs out, p's destructor kills the tool, so none is left running.
    auto p = StartNotification(tool, args);
    return FinishNotification(*p);
}
const std::vector<brantle::BoxRequest> &Boxes() { return gBoxes; }
void ClearBoxes() { gBoxes.clear(); }

std::string MaskUpTime(const std::string &line) {
    // The agent's clock, and its count of the requests it took (snmpInPkts).
    for (const char *moving : {"sysUpTime.0 **** (timeticks) ", "1.3.6.1.2.1.1.3.0 **** (timeticks) ",
                               "snmpInPkts.0 **** (cntr32) ", "1.3.6.1.2.1.11.1.0 **** (cntr32) "}) {
        // Cuts the line down to its fixed part. Both spellings are listed because a name may be
        // shown by its symbol or as numbers.
        std::string prefix = moving;
        if (line.rfind(prefix, 0) == 0) return prefix;
    }
    return line;
}

std::vector<std::string> ExpectedWalkLines(const std::string &target, const std::string &community,
                                           const std::string &oid, const std::string &after) {
    auto r = testsupport::RunCommand({"snmpwalk", "-v1", "-c", community, "-On", "-Ox", "-Oe", "-t", "2", "-M",
                                      "/nonexistent", "-m", "", target, oid},
                                     {"MIBS=", "MIBDIRS=/nonexistent"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Hex strings continue on lines of their own.
    std::vector<std::string> records;
    std::stringstream s(r.out);
    std::string line;
    while (std::getline(s, line)) {
        // With -On a record starts with "."; any other line continues the record before it. The
        // joining blank keeps the hex bytes apart for LineFor.
        if (!line.empty() && line[0] == '.')
            records.push_back(line);
        else if (!records.empty())
            records.back() += " " + line;
    }
    std::vector<std::string> out;
    for (const auto &rec : records) {
        auto eq = rec.find(" = ");
        std::string name = rec.substr(0, eq);
        // Compares number by number, which is the order of a walk. As text, "1.3.10" would sort
        // before "1.3.2" and the wrong names would be left out.
        if (!after.empty() && Subids(name) <= Subids(after)) continue;
        std::string value = rec.substr(eq + 3);
        std::string type, rest;
        if (value == "\"\"") {
            type = value;
        } else {
            // The type keeps its colon, as LineFor compares with "INTEGER:" and the like.
            auto sp = value.find(' ');
            type = value.substr(0, sp);
            rest = sp == std::string::npos ? "" : value.substr(sp + 1);
        }
        out.push_back(MaskUpTime(LineFor(name, type, rest)));
    }
    return out;
}

} // namespace harness

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings of the window go to a folder of this run, never the user's.
    testsupport::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", config.path().c_str(), 1);
    // The port must be known and exported before a test builds its window.
    harness::gTrapPort = testsupport::FreeUdpPort();
    setenv(KXWSNMP_TRAP_PORT_ENV, std::to_string(harness::gTrapPort).c_str(), 1);
    // The offscreen platform warns that it cannot pass size hints on; that
    // says nothing about the window.
    static QtMessageHandler previous = qInstallMessageHandler(nullptr);
    // A message handler is a plain function pointer, so the lambda cannot capture; that is why
    // previous is static.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
        if (!msg.contains("propagateSizeHints") && previous) previous(type, ctx, msg);
    });
    QApplication app(argc, argv);
    brantle::SetBoxInterceptor([](const brantle::BoxRequest &box) {
        harness::gBoxes.push_back(box);
        return QMessageBox::Ok;
    });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
