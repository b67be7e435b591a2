// The command line of kxmib and its help text.
#include "Kxmib.h"

namespace kxmib {

namespace {

// The letters of -O (output form) and -I (input) that kxmib knows.
bool ParseFlags(char option, const std::string &letters, Options &o) {
    // An empty value, as from -O "", is refused here, because the loop below would accept it
    // without having set anything.
    if (letters.empty()) return false;
    // Letters are applied one at a time, so several can share one option and the last form wins:
    // "-Onf" gives Full. Letters before an unknown one have already changed o when false is
    // returned.
    for (char ch : letters) {
        if (option == 'O' && ch == 'n')
            o.form = Form::Numeric;
        else if (option == 'O' && ch == 'f')
            o.form = Form::Full;
        else if (option == 'O' && ch == 's')
            o.form = Form::Short;
        else if (option == 'O' && ch == 'S')
            o.form = Form::Qualified;
        else if (option == 'I' && ch == 'b')
            o.bestMatch = true;
        else if (option == 'I' && ch == 'R')
            ; // names are looked up in every loaded module anyway
        else
            return false;
    }
    return true;
}

} // namespace

// Returns a string literal, which lives as long as the program and must not be freed. The text
// repeats facts held in code, such as the option letters, the exit codes of ExitCode and lint's
// default level, so a change to one needs the other.
const char *HelpText() {
    // The adjacent literals join into one string, so each piece must end with its own \n or two
    // lines of help run together.
    return "NAME\n"
           "    kxmib - load, translate, describe, search and list MIB modules\n"
           "\n"
           "SYNOPSIS\n"
           "    kxmib [-M [+|-]DIRS] [-m [+|-]MODULES|ALL] [-On|-Of|-Os|-OS] [-Ib] COMMAND [ARGUMENT...]\n"
           "    kxmib --help | --version\n"
           "\n"
           "COMMANDS\n"
           "    load MODULE...\n"
           "        Loads each module and prints one line for it: \"MODULE: OK\" or\n"
           "        \"MODULE: FAILED: reason\" (the file and line, or the missing import\n"
           "        and the folders searched).\n"
           "    translate NAME|OID...\n"
           "        Prints the dotted OID of each name (\"sysDescr.0\", \"RFC1213-MIB::ifTable\",\n"
           "        \"vacmGroupName.3.\\\"v3group\\\"\") and the name of each dotted OID as\n"
           "        MODULE::name with the instance's index values (\"ifDescr.3\",\n"
           "        \"ipAdEntAddr.10.0.0.1\"); -O chooses the form of either.\n"
           "    describe NODE...\n"
           "        Prints what the module says about each node, a blank line between\n"
           "        two: OID, module and file, kind, syntax with its ranges, sizes and\n"
           "        named numbers, display hint, units, access, status, indexes, the\n"
           "        OBJECTS of a notification or group, and description.\n"
           "    tree [-p] [NODE]\n"
           "        Prints the subtree below NODE (the whole tree without NODE), one node\n"
           "        a line as name(number), indented two blanks a level; with -p drawn as\n"
           "        snmptranslate -Tp draws it, with access, type, textual convention,\n"
           "        ranges, sizes, named numbers and indexes.\n"
           "    search REGEX\n"
           "        Prints every node whose name matches the extended regular expression\n"
           "        (case ignored), in tree order, as MODULE::name unless -O says otherwise.\n"
           "    lint [-l LEVEL] MODULE...\n"
           "        Checks each module and prints its errors and its warnings up to LEVEL\n"
           "        (1 errors only ... 9 everything; default 3), one a line, as\n"
           "        FILE:LINE: error: TEXT or FILE:LINE: warning(LEVEL): TEXT. Exit status 1\n"
           "        when an error is found.\n"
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
           "    -M DIRS     search only the folders DIRS (separated by ':'); +DIRS searches\n"
           "                them after the folders so far, -DIRS before them\n"
           "    -m MODULES  load these modules (separated by ':' or ',') before the command\n"
           "                instead of the default ones; +MODULES loads them after those,\n"
           "                -MODULES before them. ALL loads every module found in the\n"
           "                folders; one of those that fails is a warning.\n"
           "    -On         write OIDs as numbers (.1.3.6.1.2.1.1.1.0)\n"
           "    -Of         write the full path of names (.iso.org.dod.internet...)\n"
           "    -Os         write names alone, with the index (sysDescr.0)\n"
           "    -OS         write names with their module (SNMPv2-MIB::sysDescr.0)\n"
           "    -Ib         translate the node whose name matches the regular expression\n"
           "                best (earliest in the name, then shortest, then first in the tree)\n"
           "    -h, --help  show this text\n"
           "    -V, --version\n"
           "                show the version\n"
           "\n"
           "ENVIRONMENT\n"
           "    MIBS        the modules loaded before the command when -m does not replace\n"
           "                them, in the forms of -m; default RFC1213-MIB\n"
           "    MIBDIRS     folders searched (separated by ':') before ~/.snmp/mibs, the\n"
           "                program's own mibs folder and /usr/share/snmp/mibs; +DIRS\n"
           "                after those\n"
           "\n"
           "EXIT STATUS\n"
           "    0  success\n"
           "    1  a named module could not be loaded, or a name, OID or node is unknown\n"
           "    2  wrong usage (unknown option or command, missing argument)\n";
}

// Reads options up to the first word that is none, takes that word as the command and the rest as
// its arguments, then checks their number for that command. On false, o may be partly filled.
bool ParseOptions(int argc, char **argv, Options &o, std::string &error) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // Ends the options; the ++i steps over "--" so that the next word becomes the command,
        // even if it starts with a dash.
        if (a == "--") {
            ++i;
            break;
        }
        // Returns at once, so no command is needed and nothing after it is checked, though a bad
        // option before it still fails. The command is then still empty, and RunCommand would
        // treat that as tree, so the caller has to look at help and version first.
        if (a == "-h" || a == "--help") {
            o.help = true;
            return true;
        }
        if (a == "-V" || a == "--version") {
            o.version = true;
            return true;
        }
        // Stays 0 for an empty word, a lone "-" and words without a dash, which all go on to be
        // the command. A long option such as "--foo" gives '-' and ends as an unknown option.
        const char letter = a.size() > 1 && a[0] == '-' ? a[1] : 0;
        if (letter == 'M' || letter == 'm' || letter == 'O' || letter == 'I') {
            std::string value;
            // The value may be attached or be the next argument: "-On" and "-O n" are the same.
            if (a.size() > 2) {
                value = a.substr(2);
            } else if (i + 1 < argc) {
                // The next argument is taken even when it starts with a dash, since "-DIRS" and
                // "-MODS" are valid values.
                value = argv[++i];
            } else {
                error = "option " + a + " needs a value";
                return false;
            }
            if (letter == 'M') {
                o.dirs.push_back(value);
            } else if (letter == 'm') {
                // Values are collected raw and in order, with their + or - sign, because what each
                // does depends on those before it.
                o.modules.push_back(value);
            } else if (!ParseFlags(letter, value, o)) {
                // Option and value are joined again for the message, so "-O x" is reported as
                // "-Ox".
                error = "unknown option -" + std::string(1, letter) + value;
                return false;
            }
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        }
        // The first word that is no option ends the loop with i still on it, so it can be read as
        // the command below.
        break;
    }
    // Reached with no arguments at all, with options alone, or when "--" is the last word.
    if (i >= argc) {
        error = "no command given";
        return false;
    }
    o.command = argv[i++];
    // Words after the command are copied unread, so options there belong to the command, as -l
    // does for lint and -p for tree.
    for (; i < argc; ++i) o.args.push_back(argv[i]);
    if (o.command == "load" || o.command == "translate" || o.command == "describe" || o.command == "lint") {
        // A count check and no more: "lint -l 3" passes with two arguments, and ParseLint then
        // finds that no module was named.
        if (o.args.empty()) {
            error = o.command + " needs at least one argument";
            return false;
        }
    } else if (o.command == "search") {
        // CommandSearch reads args[0] without checking, so this test must hold before it runs. A
        // pattern containing blanks has to arrive as one argument.
        if (o.args.size() != 1) {
            error = "search takes one regular expression";
            return false;
        }
    } else if (o.command == "tree") {
        // -p is discounted only as the first argument: "tree -p ifTable" counts 2 - 1 = 1 node and
        // passes, while "tree ifTable -p" counts 2 and is refused.
        const size_t nodes = o.args.size() - (!o.args.empty() && o.args[0] == "-p" ? 1 : 0);
        if (nodes > 1) {
            error = "tree takes at most one node";
            return false;
        }
    } else if (o.command == "exporter-config") {
        // Gets o itself and not just the arguments, because it may add -M and -m values to it.
        // That has to happen during parsing, as the start modules are loaded before RunCommand.
        if (!ExporterConfigArgs(o, error)) return false;
    } else {
        error = "unknown command " + o.command;
        return false;
    }
    return true;
}

// Relies on ParseOptions having accepted the command and its argument count; it does no checks of
// its own and passes on the command's exit code.
int RunCommand(const Options &o, std::ostream &out, std::ostream &err) {
    if (o.command == "load") return CommandLoad(o.args, out, err);
    if (o.command == "translate") return CommandTranslate(o, out, err);
    if (o.command == "describe") return CommandDescribe(o.args, out, err);
    if (o.command == "lint") return CommandLint(o.args, out, err);
    if (o.command == "exporter-config") return CommandExporterConfig(o.args, out, err);
    // Search takes the whole of o because it needs the output form as well as the pattern.
    if (o.command == "search") return CommandSearch(o, out, err);
    // Tree is what remains after the tests above, so a new command accepted by ParseOptions needs
    // its own line before this one, or it would run as tree.
    return CommandTree(o.args, out, err);
}

} // namespace kxmib
