// kxmib's commands over libnodelib's public interface. Each command writes
// its result to out and its complaints to err, and returns the exit code.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "nodelib.h"

namespace kxmib {

// Exit codes, as the help text and the man page list them.
enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

// How names are written (-O): the default writes the other form of what was
// given (an OID for a name, MODULE::name for an OID).
enum class Form { Default, Numeric, Full, Short, Qualified };

struct Options {
    std::vector<std::string> dirs;    // each -M value, in order ("+DIRS", "-DIRS" or DIRS)
    std::vector<std::string> modules; // each -m value, in order ("+MODS", "-MODS" or MODS)
    Form form = Form::Default;
    bool bestMatch = false;           // -Ib: a translate argument is a pattern
    bool help = false;
    bool version = false;
    std::string command;
    std::vector<std::string> args;
};

// Parses argv; false with a message in error on a usage error.
bool ParseOptions(int argc, char **argv, Options &o, std::string &error);
const char *HelpText();
// ---- start-up (Start.cpp) ----
// Applies the -M values to the search path (MIBDIRS or the built-in one).
void ApplyFolders(const std::vector<std::string> &dirs);
// The modules to load before the command: the default ones, then MIBS,
// then each -m, each "+" list after, "-" list before, else instead.
std::vector<std::string> StartModules(const Options &o);
// Loads them. A module named that fails is an error on err; one that only
// ALL brought in is a warning. false when a named one failed.
bool LoadStartModules(const Options &o, std::ostream &err);
// Runs the command; the start modules are loaded already.
int RunCommand(const Options &o, std::ostream &out, std::ostream &err);

// ---- names (Names.cpp) ----
// The reason of the last failed load on one line.
std::string LoadErrorLine();
// Node of "name", "MODULE::name" (loading MODULE when it is not loaded yet)
// or a dotted OID, with what follows the node ("sysDescr.0" gives sysDescr
// and {0}). 0 when nothing matches.
TMX_NODE ResolveNode(const std::string &text, std::vector<uint32_t> &suffix, std::string &error);
std::string NodeName(TMX_NODE node);
std::vector<uint32_t> NodeOid(TMX_NODE node);
// "MODULE::name" of a node.
std::string QualifiedName(TMX_NODE node);
// A node and what follows it as form writes them (never Form::Default).
std::string FormName(TMX_NODE node, const std::vector<uint32_t> &suffix, Form form);

// ---- instance indexes (Index.cpp) ----
// What follows node written as its indexes: ".3", ".\"v3group\"",
// ".10.0.0.1", or the plain numbers when they are no instance of node.
std::string IndexText(TMX_NODE node, const std::vector<uint32_t> &suffix);
// The sub-identifiers of an index text after node ("3.\"v3group\"");
// false when it is none.
bool ParseIndex(TMX_NODE node, const std::string &text, std::vector<uint32_t> &suffix);
std::string OidText(const std::vector<uint32_t> &oid);
bool ParseOid(const std::string &text, std::vector<uint32_t> &oid);

// "1..10 | 20", "up(1), down(2)": ranges and named numbers as describe
// and tree -p write them.
std::string RangesText(const std::vector<nodelib::NodeDetails::Range> &ranges);
std::string NamedNumbersText(const std::vector<nodelib::NodeDetails::NamedNumber> &named);

// ---- commands ----
int CommandLoad(const std::vector<std::string> &modules, std::ostream &out, std::ostream &err);
int CommandTranslate(const Options &o, std::ostream &out, std::ostream &err);
int CommandDescribe(const std::vector<std::string> &items, std::ostream &out, std::ostream &err);
// args: [-p] [NODE]; -p adds types, access and details as snmptranslate -Tp.
int CommandTree(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
// Every node whose name matches the extended regular expression.
int CommandSearch(const Options &o, std::ostream &out, std::ostream &err);
// The node whose name matches pattern best: the earliest match, then the
// shortest name, then the first in tree order.
TMX_NODE BestMatch(const std::string &pattern, std::string &error);
// args: [-l LEVEL] MODULE...
int CommandLint(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
// exporter-config (ExporterConfig.cpp): checks its arguments and moves -M
// and -m given after the command into o.
bool ExporterConfigArgs(Options &o, std::string &error);
int CommandExporterConfig(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace kxmib
