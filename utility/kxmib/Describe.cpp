// kxmib describe: what the module says about each node, a field a line, a
// blank line between two nodes; fields the definition does not have are
// left out.
#include <iomanip>
#include <sstream>

#include "Kxmib.h"

namespace kxmib {

namespace {

// Each item is rendered into a buffer of its own before anything reaches the output:
// CommandDescribe hands DescribeOne a string stream and copies it out only on success. DescribeOne
// resolves the item, fetches its details and passes them field by field to Field, which drops
// empty values, so the callers need no test for missing ones. A failed item leaves one error line,
// and the remaining items are still described.
void Field(std::ostream &out, const char *label, const std::string &value) {
    if (value.empty()) return;
    // The width applies to the label alone. The longest one, "Display hint:", has 13 characters,
    // so a width of 14 still leaves a blank before the value.
    out << std::left << std::setw(14) << (std::string(label) + ":") << value << "\n";
}

// The description as lines of its own, indented, without the module's
// layout blanks at the start of each line.
void DescriptionText(std::ostream &out, const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find_first_not_of(" \t\r");
        const size_t last = line.find_last_not_of(" \t\r");
        lines.push_back(first == std::string::npos ? std::string() : line.substr(first, last - first + 1));
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    size_t start = 0;
    while (start < lines.size() && lines[start].empty()) ++start;
    // Trailing blank lines are already gone, so a description of nothing but blanks gets no
    // heading. Blank lines between paragraphs stay.
    if (start == lines.size()) return;
    out << "Description:\n";
    for (size_t i = start; i < lines.size(); ++i) out << (lines[i].empty() ? "" : "    ") << lines[i] << "\n";
}

int DescribeOne(const std::string &item, std::ostream &out, std::ostream &err) {
    std::vector<uint32_t> suffix;
    std::string error;
    const TMX_NODE node = ResolveNode(item, suffix, error);
    if (!node) {
        err << "kxmib: " << error << "\n";
        return kFailed;
    }
    // MODULE::name describes that module's definition, where several
    // modules define the node.
    const size_t colons = item.find("::");
    // "IF-MIB::ifIndex" gives the module "IF-MIB"; without "::" the module stays empty and the
    // lookup by node alone is used.
    const std::string module = colons == std::string::npos ? std::string() : item.substr(0, colons);
    nodelib::NodeDetails d;
    if (!(module.empty() ? nodelib::GetNodeDetails(node, d) : nodelib::GetNodeDetails(node, module, d))) {
        err << "kxmib: no details for " << item << "\n";
        return kFailed;
    }
    Field(out, "Name", d.name);
    Field(out, "OID", OidText(d.oid));
    Field(out, "Module", d.module);
    Field(out, "File", d.file.empty() ? std::string() : d.file + (d.line ? ":" + std::to_string(d.line) : ""));
    std::string others;
    for (const auto &m : d.otherModules) others += (others.empty() ? "" : ", ") + m;
    Field(out, "Also in", others);
    Field(out, "Kind", nodelib::KindName(d.kind));
    Field(out, "Macro", d.macro);
    std::string syntax = d.syntax;
    // A textual convention is followed by its base type, as in "DisplayString (OCTET STRING)";
    // when both texts are equal the type appears once, and without a syntax the base type stands
    // alone.
    if (!d.baseType.empty() && d.baseType != d.syntax) syntax += syntax.empty() ? d.baseType : " (" + d.baseType + ")";
    Field(out, "Syntax", syntax);
    Field(out, d.rangesAreSizes ? "Sizes" : "Range", RangesText(d.ranges));
    Field(out, "Values", NamedNumbersText(d.namedNumbers));
    Field(out, "Display hint", d.displayHint);
    Field(out, "Units", d.units);
    Field(out, "Access", d.access);
    Field(out, "Status", d.status);
    std::string indexes;
    for (size_t i = 0; i < d.indexes.size(); ++i) {
        indexes += (i ? ", " : "");
        if (d.impliedLast && i + 1 == d.indexes.size()) indexes += "IMPLIED ";
        indexes += d.indexes[i];
    }
    Field(out, "Indexes", indexes);
    Field(out, "Augments", d.augments);
    Field(out, "Default", d.defaultValue);
    std::string objects;
    for (const auto &name : d.objects) objects += (objects.empty() ? "" : ", ") + name;
    Field(out, "Objects", objects);
    DescriptionText(out, d.description);
    return kOk;
}

} // namespace

std::string RangesText(const std::vector<nodelib::NodeDetails::Range> &ranges) {
    std::string s;
    for (const auto &r : ranges) {
        // The ranges 0 to 255 and 300 to 300 become "0..255 | 300". No ranges give an empty text,
        // which Field then drops.
        if (!s.empty()) s += " | ";
        s += std::to_string(r.low);
        if (r.high != r.low) s += ".." + std::to_string(r.high);
    }
    return s;
}

std::string NamedNumbersText(const std::vector<nodelib::NodeDetails::NamedNumber> &named) {
    std::string s;
    for (const auto &n : named) s += (s.empty() ? "" : ", ") + n.name + "(" + std::to_string(n.value) + ")";
    return s;
}

int CommandDescribe(const std::vector<std::string> &items, std::ostream &out, std::ostream &err) {
    int rc = kOk;
    bool first = true;
    for (const auto &item : items) {
        std::ostringstream one;
        if (DescribeOne(item, one, err) != kOk) {
            rc = kFailed;
            continue;
        }
        out << (first ? "" : "\n") << one.str();
        // Cleared only after a printed item, so a failed first item causes no leading blank line.
        first = false;
    }
    return rc;
}

} // namespace kxmib
