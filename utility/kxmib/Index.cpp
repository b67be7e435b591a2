// Instance indexes: the sub-identifiers after a column written as its
// table's index values ("ifDescr.3", "vacmGroupName.3.\"v3group\"",
// "ipAdEntAddr.10.0.0.1"), and read back.
#include <cstdlib>

#include "Kxmib.h"

namespace kxmib {

namespace {

// The index objects of the table a column belongs to, with what each needs
// to be read; empty when node is no column.
struct IndexPart {
    uint32_t syntax = 0;
    size_t fixedSize = 0; // a string of one SIZE has no length before it
    bool implied = false; // the last, IMPLIED: no length, runs to the end
};

std::vector<IndexPart> IndexPartsOf(TMX_NODE column) {
    nodelib::NodeInfo info, entry;
    if (!nodelib::GetNodeInfo(column, info) || info.kind != nodelib::NodeKind::Column) return {};
    if (!nodelib::GetNodeInfo(TmxFindNodeParent(column), entry)) return {};
    std::vector<IndexPart> parts;
    for (size_t i = 0; i < entry.indexes.size(); ++i) {
        nodelib::NodeInfo ix;
        if (!nodelib::GetNodeInfo(entry.indexes[i], ix)) return {};
        IndexPart p;
        p.syntax = ix.syntax;
        if (ix.ranges.size() == 1 && ix.ranges[0].low == ix.ranges[0].high) p.fixedSize = size_t(ix.ranges[0].low);
        p.implied = entry.impliedLast && i + 1 == entry.indexes.size();
        parts.push_back(p);
    }
    return parts;
}

bool IsString(uint32_t syntax) {
    return syntax == SNMP_SYNTAX_OCTETS || syntax == SNMP_SYNTAX_OPAQUE || syntax == SNMP_SYNTAX_BITS;
}

std::string Numbers(const std::vector<uint32_t> &arcs, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) s += "." + std::to_string(arcs[i]);
    return s;
}

// One index value from arcs[pos...]; false when the arcs do not hold one.
bool DecodePart(const IndexPart &p, const std::vector<uint32_t> &arcs, size_t &pos, std::string &text) {
    const size_t left = arcs.size() - pos;
    if (left == 0) return false;
    if (p.syntax == SNMP_SYNTAX_IPADDR) {
        if (left < 4) return false;
        for (size_t i = 0; i < 4; ++i)
            if (arcs[pos + i] > 255) return false;
        text += Numbers(arcs, pos, pos + 4);
        pos += 4;
        return true;
    }
    if (IsString(p.syntax) || p.syntax == SNMP_SYNTAX_OID) {
        size_t start = pos, length;
        if (p.implied) {
            length = left;
        } else if (p.fixedSize && IsString(p.syntax)) {
            length = p.fixedSize;
        } else {
            length = arcs[pos];
            ++start;
            if (length > left - 1) return false;
        }
        if (length > left) return false;
        const size_t end = start + length;
        bool printable = IsString(p.syntax);
        for (size_t i = start; i < end && printable; ++i)
            printable = arcs[i] >= 0x20 && arcs[i] < 0x7f && arcs[i] != '"' && arcs[i] != '\'' && arcs[i] != '\\';
        if (IsString(p.syntax))
            for (size_t i = start; i < end; ++i)
                if (arcs[i] > 255) return false;
        if (printable) {
            // Quoted as snmptranslate writes them: "..." with its length
            // before it, '...' without (IMPLIED).
            const char quote = p.implied ? '\'' : '"';
            text += std::string(".") + quote;
            for (size_t i = start; i < end; ++i) text += char(arcs[i]);
            text += quote;
        } else {
            // Unprintable bytes and OIDs stay numbers, so that the name
            // reads back to the same OID.
            text += Numbers(arcs, pos, end);
        }
        pos = end;
        return true;
    }
    // A number of any integer kind.
    text += Numbers(arcs, pos, pos + 1);
    ++pos;
    return true;
}

// One "."-separated piece of an index text: a number, or a quoted string
// (which may hold dots).
struct Token {
    bool quoted = false;
    char quote = 0;
    std::string text;
};

bool Tokenize(const std::string &text, std::vector<Token> &tokens) {
    size_t pos = 0;
    while (pos < text.size()) {
        Token t;
        if (text[pos] == '"' || text[pos] == '\'') {
            t.quoted = true;
            t.quote = text[pos];
            const size_t close = text.find(t.quote, pos + 1);
            if (close == std::string::npos) return false;
            t.text = text.substr(pos + 1, close - pos - 1);
            pos = close + 1;
        } else {
            const size_t dot = text.find('.', pos);
            t.text = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
            if (t.text.empty() || t.text.size() > 10 || t.text.find_first_not_of("0123456789") != std::string::npos)
                return false;
            if (std::strtoull(t.text.c_str(), nullptr, 10) > UINT32_MAX) return false;
            pos = dot == std::string::npos ? text.size() : dot;
        }
        tokens.push_back(t);
        if (pos < text.size()) {
            if (text[pos] != '.' || pos + 1 == text.size()) return false;
            ++pos;
        }
    }
    return true;
}

} // namespace

std::string IndexText(TMX_NODE node, const std::vector<uint32_t> &suffix) {
    const std::string plain = Numbers(suffix, 0, suffix.size());
    const std::vector<IndexPart> parts = IndexPartsOf(node);
    if (parts.empty() || suffix.empty()) return plain;
    std::string text;
    size_t pos = 0;
    for (const auto &p : parts)
        if (!DecodePart(p, suffix, pos, text)) return plain;
    return pos == suffix.size() ? text : plain;
}

bool ParseIndex(TMX_NODE node, const std::string &text, std::vector<uint32_t> &suffix) {
    suffix.clear();
    std::vector<Token> tokens;
    if (!Tokenize(text, tokens)) return false;
    const std::vector<IndexPart> parts = IndexPartsOf(node);
    // Which index a token stands for, to know whether a string has its
    // length before it; an address takes four numbers.
    size_t part = 0, numbersInPart = 0;
    for (const auto &t : tokens) {
        const IndexPart *p = part < parts.size() ? &parts[part] : nullptr;
        if (!t.quoted) {
            suffix.push_back(static_cast<uint32_t>(std::strtoul(t.text.c_str(), nullptr, 10)));
            if (!p || p->syntax != SNMP_SYNTAX_IPADDR || ++numbersInPart == 4) {
                ++part;
                numbersInPart = 0;
            }
            continue;
        }
        const bool noLength = t.quote == '\'' || (p && (p->implied || (p->fixedSize && IsString(p->syntax))));
        if (!noLength) suffix.push_back(static_cast<uint32_t>(t.text.size()));
        for (unsigned char ch : t.text) suffix.push_back(ch);
        ++part;
        numbersInPart = 0;
    }
    return true;
}

} // namespace kxmib
