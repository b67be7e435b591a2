// The command line of kxmib, its help text, and the modules loaded before
// the command runs.
#include <cstdlib>
#include <cstring>

#include "Kxmib.h"

namespace kxmib {

namespace {

// The modules loaded when -m is not given: the ones the other programs
// start with (RFC1213-MIB imports RFC1155-SMI).
const char *const kDefaultModules[] = {"RFC1213-MIB"};

void SplitList(const std::string &text, const char *separators, std::vector<std::string> &out) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of(separators, pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

} // namespace

const char *HelpText() {
    return "NAME\n"
           "    kxmib - load, translate, describe and list MIB modules\n"
           "\n"
           "SYNOPSIS\n"
           "    kxmib [-M DIRS] [-m MODULES|ALL] COMMAND [ARGUMENT...]\n"
           "    kxmib --help | --version\n"
           "\n"
           "COMMANDS\n"
           "    load MODULE...\n"
           "        Loads each module and prints one line for it: \"MODULE: OK\" or\n"
           "        \"MODULE: FAILED: reason\" (the file and line, or the missing import\n"
           "        and the folders searched).\n"
           "    translate NAME|OID...\n"
           "        Prints the dotted OID of each name (\"sysDescr.0\", \"RFC1213-MIB::ifTable\")\n"
           "        and the name of each dotted OID, as MODULE::name and the sub-identifiers\n"
           "        past the deepest known node.\n"
           "    describe NODE\n"
           "        Prints what the module says about the node: OID, module and file, kind,\n"
           "        syntax with its ranges, sizes and named numbers, display hint, units,\n"
           "        access, status, indexes and description.\n"
           "    tree [NODE]\n"
           "        Prints the subtree below NODE (the whole tree without NODE), one node\n"
           "        a line as name(number), indented two blanks a level.\n"
           "    exporter-config NODE... [--name NAME] [--auth AUTH] [--snmp-yml] [-o FILE]\n"
           "        Writes a module of Prometheus snmp_exporter's generator (generator.yml)\n"
           "        that walks the nodes: lookups of each table's index to the column\n"
           "        that names its rows, enumerations as EnumAsStateSet or EnumAsInfo,\n"
           "        text and address conventions as labels. --snmp-yml writes the\n"
           "        exporter's snmp.yml instead. AUTH: v1:COMMUNITY, v2c:COMMUNITY or\n"
           "        v3:USER:LEVEL[:AUTH-PROTOCOL:PASSPHRASE[:PRIV-PROTOCOL:PASSPHRASE]],\n"
           "        or @FILE to read it from FILE's first line; the output then holds\n"
           "        those secrets (-o creates FILE readable by its owner only).\n"
           "\n"
           "    A NODE is a name, MODULE::name (the module is loaded when it is not) or\n"
           "    a dotted OID.\n"
           "\n"
           "OPTIONS\n"
           "    -M DIRS     search the folders DIRS (separated by ':') first; may be repeated\n"
           "    -m MODULES  load these modules (separated by ':' or ',') before the command;\n"
           "                ALL loads every module found in the folders searched. Without\n"
           "                -m, RFC1213-MIB (and RFC1155-SMI) are loaded.\n"
           "    -h, --help  show this text\n"
           "    -V, --version\n"
           "                show the version\n"
           "\n"
           "ENVIRONMENT\n"
           "    MIBDIRS     further folders searched (separated by ':'), after those of -M\n"
           "                and before ~/.snmp/mibs, the program's own mibs folder and\n"
           "                /usr/share/snmp/mibs\n"
           "\n"
           "EXIT STATUS\n"
           "    0  success\n"
           "    1  a module could not be loaded, or a name, OID or node is unknown\n"
           "    2  wrong usage (unknown option or command, missing argument)\n";
}

bool ParseOptions(int argc, char **argv, Options &o, std::string &error) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-h" || a == "--help") {
            o.help = true;
            return true;
        }
        if (a == "-V" || a == "--version") {
            o.version = true;
            return true;
        }
        if (a.rfind("-M", 0) == 0 || a.rfind("-m", 0) == 0) {
            std::string value;
            if (a.size() > 2) {
                value = a.substr(2);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                error = "option " + a + " needs a value";
                return false;
            }
            if (a[1] == 'M') {
                SplitList(value, ":", o.dirs);
            } else {
                SplitList(value, ":,", o.modules);
                o.modulesGiven = true;
            }
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        }
        break;
    }
    if (i >= argc) {
        error = "no command given";
        return false;
    }
    o.command = argv[i++];
    for (; i < argc; ++i) o.args.push_back(argv[i]);
    if (o.command == "load" || o.command == "translate") {
        if (o.args.empty()) {
            error = o.command + " needs at least one argument";
            return false;
        }
    } else if (o.command == "describe") {
        if (o.args.size() != 1) {
            error = "describe takes one node";
            return false;
        }
    } else if (o.command == "tree") {
        if (o.args.size() > 1) {
            error = "tree takes at most one node";
            return false;
        }
    } else if (o.command == "exporter-config") {
        if (!ExporterConfigArgs(o, error)) return false;
    } else {
        error = "unknown command " + o.command;
        return false;
    }
    return true;
}

void ApplyFolders(const std::vector<std::string> &dirs) {
    if (dirs.empty()) return;
    std::string value;
    for (const auto &d : dirs) value += (value.empty() ? "" : ":") + d;
    if (const char *env = getenv("MIBDIRS"); env && *env) value += std::string(":") + env;
    setenv("MIBDIRS", value.c_str(), 1);
}

bool LoadStartModules(const Options &o, std::ostream &err) {
    std::vector<std::string> names;
    if (!o.modulesGiven) {
        names.assign(std::begin(kDefaultModules), std::end(kDefaultModules));
    } else {
        for (const auto &m : o.modules) {
            if (m == "ALL") {
                const auto all = nodelib::AvailableModules();
                names.insert(names.end(), all.begin(), all.end());
            } else {
                names.push_back(m);
            }
        }
    }
    bool ok = true;
    for (const auto &m : names) {
        if (TmxLoadModule(m.c_str())) continue;
        err << "kxmib: cannot load " << m << ": " << LoadErrorLine() << "\n";
        ok = false;
    }
    return ok;
}

int RunCommand(const Options &o, std::ostream &out, std::ostream &err) {
    if (o.command == "load") return CommandLoad(o.args, out, err);
    if (o.command == "translate") return CommandTranslate(o.args, out, err);
    if (o.command == "describe") return CommandDescribe(o.args[0], out, err);
    if (o.command == "exporter-config") return CommandExporterConfig(o.args, out, err);
    return CommandTree(o.args.empty() ? std::string() : o.args[0], out, err);
}

} // namespace kxmib
