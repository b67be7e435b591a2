// kxmib tree: a subtree, one node a line as name(number), two blanks of
// indent a level; with -p drawn with lines, types and access as
// snmptranslate -Tp draws it. Walked without recursion: a module may nest
// thousands of levels.
#include <map>

#include "Kxmib.h"

namespace kxmib {

namespace {

void Line(std::ostream &out, TMX_NODE node, size_t depth) {
    const std::vector<uint32_t> oid = NodeOid(node);
    out << std::string(depth * 2, ' ') << NodeName(node) << "(" << (oid.empty() ? 0 : oid.back()) << ")\n";
}

// Prints root and everything below it; with allSiblings also the siblings
// that follow root (the top level of the whole tree).
void Walk(std::ostream &out, TMX_NODE root, bool allSiblings) {
    TMX_NODE node = root;
    size_t depth = 0;
    for (;;) {
        Line(out, node, depth);
        if (TMX_NODE child = TmxFindNodeChild(node)) {
            node = child;
            ++depth;
            continue;
        }
        // Up until a node has a next sibling, never above root.
        for (;;) {
            if (depth == 0 && !allSiblings) return;
            if (TMX_NODE next = TmxFindNodeNextSibling(node)) {
                node = next;
                break;
            }
            if (depth == 0) return;
            node = TmxFindNodeParent(node);
            --depth;
        }
    }
}

// -Tp's four letters of access and its short type names.
const char *AccessLetters(const std::string &access) {
    static const std::map<std::string, const char *> kLetters = {
        {"read-only", "-R--"},     {"read-write", "-RW-"},   {"write-only", "--W-"},
        {"not-accessible", "----"}, {"accessible-for-notify", "---N"}, {"read-create", "CR--"}};
    const auto it = kLetters.find(access);
    return it == kLetters.end() ? "    " : it->second;
}

std::string TypeWord(const nodelib::NodeDetails &d) {
    static const std::map<std::string, const char *> kWords = {
        {"OBJECT IDENTIFIER", "ObjID"}, {"OCTET STRING", "String"},  {"INTEGER", "INTEGER"},
        {"Integer32", "Integer32"},     {"NetworkAddress", "NetAddr"}, {"IpAddress", "IpAddr"},
        {"Counter32", "Counter"},       {"Gauge32", "Gauge"},          {"Unsigned32", "Unsigned"},
        {"TimeTicks", "TimeTicks"},     {"Opaque", "Opaque"},          {"NULL", "Null"},
        {"Counter64", "Counter64"},     {"BITS", "BitString"},         {"NsapAddress", "NsapAddr"},
        {"UInteger32", "UInteger"}};
    if (d.baseType == "INTEGER" && !d.namedNumbers.empty()) return "EnumVal";
    const auto it = kWords.find(d.baseType);
    return it == kWords.end() ? std::string() : it->second;
}

// A node -Tp sets apart from its siblings by a line of bars: one with
// children, or a plain OBJECT IDENTIFIER (a branch that the modules loaded
// leave empty). Objects, notifications and groups follow each other.
bool SetApart(TMX_NODE node, const nodelib::NodeDetails &d) {
    if (TmxFindNodeChild(node)) return true;
    return d.baseType.empty() &&
           (d.macro.empty() || d.macro == "OBJECT IDENTIFIER" || d.macro == "OBJECT-IDENTITY" ||
            d.macro == "MODULE-IDENTITY");
}

// One node as -Tp draws it, below the lines of indent; last: no sibling
// follows. Returns the indent of its children.
std::string DrawNode(std::ostream &out, TMX_NODE node, const nodelib::NodeDetails &d, const std::string &indent,
                     bool last) {
    const std::string label = d.name + "(" + std::to_string(d.oid.empty() ? 0 : d.oid.back()) + ")";
    const std::string childIndent = indent + (last ? "   " : "|  ");
    const bool hasChildren = TmxFindNodeChild(node) != 0;
    if (d.baseType.empty() || hasChildren) {
        out << indent << "+--" << label << "\n";
        if (!d.indexes.empty() && d.augments.empty()) {
            out << childIndent << "|  Index: ";
            for (size_t i = 0; i < d.indexes.size(); ++i) out << (i ? ", " : "") << d.indexes[i];
            out << "\n";
        }
        if (hasChildren) out << childIndent << "|\n";
        return childIndent;
    }
    std::string type = TypeWord(d);
    type.resize(std::max<size_t>(type.size(), 9), ' ');
    out << indent << "+-- " << AccessLetters(d.access) << " " << type << " " << label << "\n";
    const std::string more = indent + (last ? " " : "|") + "        ";
    if (d.syntax != d.baseType) out << more << "Textual Convention: " << d.syntax << "\n";
    if (!d.namedNumbers.empty()) out << more << "Values: " << NamedNumbersText(d.namedNumbers) << "\n";
    if (!d.ranges.empty()) out << more << (d.rangesAreSizes ? "Size: " : "Range: ") << RangesText(d.ranges) << "\n";
    return childIndent;
}

void Draw(std::ostream &out, TMX_NODE root) {
    struct Level {
        std::string indent;     // of the children
        TMX_NODE next;          // the next child to draw, 0 when done
        bool first = true;      // next is the first child
        bool lastApart = false; // the child drawn before is set apart
    };
    std::vector<Level> levels;
    nodelib::NodeDetails d;
    nodelib::GetNodeDetails(root, d);
    levels.push_back({DrawNode(out, root, d, "", true), TmxFindNodeChild(root)});
    while (!levels.empty()) {
        Level &level = levels.back();
        if (!level.next) {
            levels.pop_back();
            continue;
        }
        const TMX_NODE node = level.next;
        const TMX_NODE sibling = TmxFindNodeNextSibling(node);
        nodelib::GetNodeDetails(node, d);
        const bool apart = SetApart(node, d);
        if (!level.first && (apart || level.lastApart)) out << level.indent << "|\n";
        level.next = sibling;
        level.first = false;
        level.lastApart = apart;
        const std::string childIndent = DrawNode(out, node, d, level.indent, sibling == 0);
        if (TMX_NODE child = TmxFindNodeChild(node)) levels.push_back({childIndent, child});
    }
}

} // namespace

int CommandTree(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    const bool drawn = !args.empty() && args[0] == "-p";
    const std::string item = args.size() > size_t(drawn) ? args[drawn] : std::string();
    if (item.empty()) {
        const TMX_NODE first = TmxMapStrToNode(nullptr);
        if (!first) {
            err << "kxmib: no module loaded\n";
            return kFailed;
        }
        if (!drawn) {
            Walk(out, first, true);
            return kOk;
        }
        for (TMX_NODE top = first; top; top = TmxFindNodeNextSibling(top)) Draw(out, top);
        return kOk;
    }
    std::vector<uint32_t> suffix;
    std::string error;
    const TMX_NODE node = ResolveNode(item, suffix, error);
    if (!node || !suffix.empty()) {
        err << "kxmib: " << (node ? "no node " + item : error) << "\n";
        return kFailed;
    }
    if (drawn)
        Draw(out, node);
    else
        Walk(out, node, false);
    return kOk;
}

} // namespace kxmib
