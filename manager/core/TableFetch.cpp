/*
 * Reads a conceptual table column by column and turns the result into text rows or CSV.
 * ReadTableLayout takes indexes and columns from the MIB; a TableWalk then alternates Next, which
 * builds a request, and Take, which files the answer, until Take returns Done or Failed. The two
 * share the list of columns last asked for, so each answer must be taken before the next request
 * is built. Rows are keyed by instance suffix, which lets columns arrive unevenly and leave holes.
 * TableTexts decodes the suffixes into index texts and puts the cells behind them.
 */
#include "TableFetch.h"

#include <algorithm>

#include "NodeFacts.h"
#include "NodeRequest.h"
#include "VarBindText.h"

namespace mcore {

namespace {

bool Readable(nodelib::Access a) {
    return a == nodelib::Access::ReadOnly || a == nodelib::Access::ReadWrite || a == nodelib::Access::ReadCreate;
}

// These arrive as a binding's syntax while the answer's error status is still "no error", so Take
// has to test each binding for them.
bool IsException(smiUINT32 syntax) {
    return syntax == SNMP_SYNTAX_NOSUCHOBJECT || syntax == SNMP_SYNTAX_NOSUCHINSTANCE ||
           syntax == SNMP_SYNTAX_ENDOFMIBVIEW;
}

bool IsStringSyntax(uint32_t syntax) {
    return syntax == SNMP_SYNTAX_OCTETS || syntax == SNMP_SYNTAX_OPAQUE || syntax == SNMP_SYNTAX_BITS ||
           syntax == SNMP_SYNTAX_NSAPADDR;
}

// Reads one index value from the suffix at `pos`; false when it does not fit.
bool DecodeIndex(const TableIndex &ix, bool last, const std::vector<uint32_t> &suffix, size_t &pos, std::string &text) {
    // Cannot wrap: pos starts at 0, and each branch checks what is left before moving it on.
    const size_t rest = suffix.size() - pos;
    smiVALUE v = {};
    // bytes and ids back the pointers placed in v, so they are declared out here to live until the
    // value is turned into text at the end.
    std::vector<smiBYTE> bytes;
    std::vector<smiUINT32> ids;
    auto takeLength = [&](size_t &n) {
        if (ix.fixedLength >= 0) {
            n = size_t(ix.fixedLength);
        } else if (ix.implied && last) {
            n = suffix.size() - pos;
        } else {
            if (pos >= suffix.size()) return false;
            n = suffix[pos++];
        }
        return n <= suffix.size() - pos;
    };
    if (IsStringSyntax(ix.syntax) || ix.syntax == SNMP_SYNTAX_IPADDR) {
        size_t n = 4;
        if (ix.syntax != SNMP_SYNTAX_IPADDR && !takeLength(n)) return false;
        if (ix.syntax == SNMP_SYNTAX_IPADDR && rest < 4) return false;
        for (size_t i = 0; i < n; ++i) {
            // Each octet takes one sub-identifier; a value above 255 is no octet, and the whole
            // suffix is then shown undecoded.
            if (suffix[pos + i] > 255) return false;
            bytes.push_back(smiBYTE(suffix[pos + i]));
        }
        pos += n;
        // BITS and the like read as the octets they are.
        v.syntax = ix.syntax == SNMP_SYNTAX_IPADDR ? SNMP_SYNTAX_IPADDR : SNMP_SYNTAX_OCTETS;
        v.value.string.len = smiUINT32(bytes.size());
        v.value.string.ptr = bytes.empty() ? nullptr : bytes.data();
    } else if (ix.syntax == SNMP_SYNTAX_OID) {
        size_t n = 0;
        if (!takeLength(n)) return false;
        ids.assign(suffix.begin() + long(pos), suffix.begin() + long(pos + n));
        pos += n;
        v.syntax = SNMP_SYNTAX_OID;
        v.value.oid.len = smiUINT32(ids.size());
        v.value.oid.ptr = ids.empty() ? nullptr : ids.data();
    } else {
        // INTEGER and the unsigned types: one sub-identifier.
        if (rest < 1) return false;
        const uint32_t n = suffix[pos++];
        switch (ix.syntax) {
        case SNMP_SYNTAX_CNTR32:
        case SNMP_SYNTAX_GAUGE32:
        case SNMP_SYNTAX_TIMETICKS:
        case SNMP_SYNTAX_UINT32:
            v.syntax = ix.syntax;
            v.value.uNumber = n;
            break;
        default:
            // Negative integers come back through the cast: sub-identifier 4294967295 reads as -1.
            v.syntax = SNMP_SYNTAX_INT;
            v.value.sNumber = static_cast<smiINT32>(n);
            break;
        }
    }
    text = varbind::WindowValueText(v);
    return true;
}

} // namespace

// A table without usable indexes still gets one "index" heading, because IndexTexts gives one text
// in that case; the two must agree or the columns shift.
std::vector<std::string> TableLayout::Header() const {
    std::vector<std::string> h;
    for (const TableIndex &i : indexes) h.push_back(i.name);
    if (indexes.empty()) h.push_back("index");
    for (const TableColumn &c : columns) h.push_back(c.name);
    return h;
}

// Accepts the table node or its entry node. The layout is emptied first and filled step by step,
// so after false it may be partly filled and is not for use.
bool ReadTableLayout(TMX_NODE node, TableLayout &layout, std::string &error) {
    layout = TableLayout{};
    nodelib::NodeInfo info;
    if (node == 0 || !nodelib::GetNodeInfo(node, info)) {
        error = "unknown MIB node";
        return false;
    }
    TMX_NODE entry = 0;
    if (info.kind == nodelib::NodeKind::Entry) {
        entry = node;
        nodelib::NodeInfo table;
        // For an entry the name comes from its parent, the table; if the parent cannot be read,
        // the entry's own name stands in.
        layout.table = nodelib::GetNodeInfo(TmxFindNodeParent(node), table) ? table.name : info.name;
    } else if (info.kind == nodelib::NodeKind::Table) {
        layout.table = info.name;
        for (TMX_NODE c = TmxFindNodeChild(node); c != 0 && entry == 0; c = TmxFindNodeNextSibling(c)) {
            nodelib::NodeInfo child;
            if (nodelib::GetNodeInfo(c, child) && child.kind == nodelib::NodeKind::Entry) entry = c;
        }
    }
    nodelib::NodeInfo e;
    if (entry == 0 || !nodelib::GetNodeInfo(entry, e)) {
        error = info.name + " is not a table (" + KindText(info.kind) + ")";
        return false;
    }
    layout.entryOid = e.oid;
    for (size_t i = 0; i < e.indexes.size(); ++i) {
        nodelib::NodeInfo x;
        if (!nodelib::GetNodeInfo(e.indexes[i], x)) continue;
        TableIndex ix;
        ix.name = x.name;
        ix.syntax = x.syntax;
        // Compared with the full index list, so only the final index can be IMPLIED.
        ix.implied = e.impliedLast && i + 1 == e.indexes.size();
        // One range with equal ends means a fixed size: SIZE(6) sets fixedLength to 6, while
        // SIZE(0..255) leaves it at -1 and the suffix carries a length.
        if (IsStringSyntax(x.syntax) && x.ranges.size() == 1 && x.ranges[0].low == x.ranges[0].high)
            ix.fixedLength = int(x.ranges[0].low);
        layout.indexes.push_back(ix);
    }
    // An index that did not resolve would shift every later one: the
    // suffix is then shown whole instead.
    if (layout.indexes.size() != e.indexes.size()) layout.indexes.clear();

    std::vector<TableColumn> indexColumns;
    for (TMX_NODE c = TmxFindNodeChild(entry); c != 0; c = TmxFindNodeNextSibling(c)) {
        nodelib::NodeInfo col;
        if (!nodelib::GetNodeInfo(c, col) || col.kind != nodelib::NodeKind::Column || !Readable(col.access)) continue;
        const TableColumn tc{col.name, col.oid, col.syntax};
        // Index columns are set aside, as their values can be read from the suffix without asking
        // the agent.
        if (std::find(e.indexes.begin(), e.indexes.end(), c) != e.indexes.end())
            indexColumns.push_back(tc);
        else
            layout.columns.push_back(tc);
    }
    // With no other readable column, the index columns are walked just to learn which rows exist.
    // Their shownAt of -1 keeps the values out of the cells.
    layout.fetched = layout.columns.empty() ? indexColumns : layout.columns;
    for (size_t k = 0; k < layout.fetched.size(); ++k) layout.shownAt.push_back(layout.columns.empty() ? -1 : int(k));
    if (layout.fetched.empty()) {
        error = layout.table + " has no column that can be read";
        return false;
    }
    return true;
}

// The decoded texts count only if every index fits and nothing is left over. With a single integer
// index, suffix 5 decodes, but 5.1 leaves one sub-identifier, so it is shown dotted as a whole in
// the first column and any further index columns stay blank.
std::vector<std::string> IndexTexts(const TableLayout &layout, const std::vector<uint32_t> &suffix) {
    const size_t count = std::max<size_t>(1, layout.indexes.size());
    std::vector<std::string> texts;
    size_t pos = 0;
    for (size_t i = 0; i < layout.indexes.size(); ++i) {
        std::string t;
        if (!DecodeIndex(layout.indexes[i], i + 1 == layout.indexes.size(), suffix, pos, t)) break;
        texts.push_back(std::move(t));
    }
    if (texts.size() == layout.indexes.size() && pos == suffix.size() && !texts.empty()) return texts;
    texts.assign(count, std::string());
    texts[0] = DottedOid(suffix);
    return texts;
}

// Only a reference to the layout is kept, so the layout must outlive the walk. Each position
// starts at the column's own OID, from which a GetNext leads to the first instance.
TableWalk::TableWalk(const TableLayout &layout, bool bulk, int32_t maxRepetitions)
    : FLayout(layout), FBulk(bulk), FRepetitions(std::max<int32_t>(1, maxRepetitions)) {
    for (const TableColumn &c : layout.fetched) FPosition.push_back(c.oid);
    FDone.assign(layout.fetched.size(), false);
}

bool TableWalk::Finished() const { return std::find(FDone.begin(), FDone.end(), false) == FDone.end(); }

TableRequest TableWalk::Next() {
    TableRequest r;
    r.PduType = FBulk ? SNMP_PDU_GETBULK : SNMP_PDU_GETNEXT;
    r.MaxRepetitions = FBulk ? FRepetitions : 0;
    // Records which column each requested name belongs to. With columns 0 to 2 and column 1 done,
    // FAsked is {0, 2}, and Take maps the bindings back through it.
    FAsked.clear();
    for (size_t k = 0; k < FDone.size(); ++k) {
        if (FDone[k]) continue;
        FAsked.push_back(k);
        r.Names.push_back(FPosition[k]);
    }
    return r;
}

// Files one answer. A transport error or a fatal status returns Failed with error set; rows
// gathered before stay in FRows.
TableWalk::Outcome TableWalk::Take(const Answer &a, int32_t errorIndex, std::string &error) {
    if (a.Error != 0) {
        if (a.Error == SNMPAPI_TL_TIMEOUT)
            error = "no answer (time-out)";
        else if (std::string usm = UsmFailureText(a.Error); !usm.empty())
            error = usm;
        else
            error = "SNMP request failed: error " + std::to_string(a.Error);
        if (!a.ErrorText.empty()) error += ": " + a.ErrorText;
        return Outcome::Failed;
    }
    const size_t n = FAsked.size();
    // Nothing was asked for, so there is nothing to assign; this also keeps n from being 0 in the
    // modulo below.
    if (n == 0) return Finished() ? Outcome::Done : Outcome::More;
    // errorIndex counts from 1. Only the named column ends; the others keep their positions and
    // are asked for again by the next request.
    if (a.ErrorStatus == SNMP_ERROR_NOSUCHNAME) {
        // An SNMPv1 agent's end of its MIB: the binding it names is done.
        if (errorIndex >= 1 && size_t(errorIndex) <= n)
            FDone[FAsked[size_t(errorIndex) - 1]] = true;
        else if (n == 1)
            FDone[FAsked[0]] = true;
        else {
            error = "SNMP error: noSuchName (2) without the binding it refers to";
            return Outcome::Failed;
        }
        return Finished() ? Outcome::Done : Outcome::More;
    }
    if (a.ErrorStatus == SNMP_ERROR_TOOBIG && FBulk && FRepetitions > 1) {
        // The same positions are asked for again with fewer repetitions: 10 becomes 5, then 2,
        // then 1. A tooBig at 1 falls through to the failure below. The lower count stays for the
        // rest of the walk.
        FRepetitions = std::max<int32_t>(1, FRepetitions / 2);
        return Outcome::More;
    }
    if (a.ErrorStatus != SNMP_ERROR_NOERROR) {
        error = "SNMP error: " + ErrorStatusText(a.ErrorStatus) + " (" + std::to_string(a.ErrorStatus) + ")";
        if (errorIndex > 0) error += " at binding " + std::to_string(errorIndex);
        return Outcome::Failed;
    }
    bool moved = false;
    // A GetBulk answer holds the columns in the request's order, one
    // repetition after the other; a GetNext answer is its first repetition.
    for (size_t i = 0; i < a.Bindings.size(); ++i) {
        // With FAsked {0, 2}, bindings 0, 2 and 4 belong to column 0, and 1, 3 and 5 to column 2.
        const size_t k = FAsked[i % n];
        // A column that ended earlier in this answer still has bindings in the later repetitions;
        // they lie outside it and are dropped.
        if (FDone[k]) continue;
        const AnswerBinding &b = a.Bindings[i];
        const std::vector<uint32_t> &column = FLayout.fetched[k].oid;
        std::vector<uint32_t> name;
        if (b.Name.ptr) name.assign(b.Name.ptr, b.Name.ptr + b.Name.len);
        // The name must be longer than the column's OID, since the rest of it is the instance
        // suffix that identifies the row.
        const bool inside = name.size() > column.size() && std::equal(column.begin(), column.end(), name.begin());
        // Left the column, or an agent that does not move on: the column ends.
        if (IsException(b.Value.syntax) || !inside || !(name > FPosition[k])) {
            // Names compare in OID order, so a repeated or smaller name ends the column instead of
            // looping forever. Ending counts as progress, as the next request is then shorter.
            FDone[k] = true;
            moved = true;
            continue;
        }
        FPosition[k] = name;
        moved = true;
        std::vector<uint32_t> suffix(name.begin() + long(column.size()), name.end());
        // The first column to reach an instance creates its row; the resize gives it an empty cell
        // for every shown column, and those never filled remain holes.
        auto &cells = FRows[suffix];
        cells.resize(FLayout.columns.size());
        if (FLayout.shownAt[k] >= 0) cells[size_t(FLayout.shownAt[k])] = varbind::WindowValueText(b.Value);
    }
    // An answer without bindings ends up here; going on would send the same request over and over.
    if (!moved) {
        error = "the agent's answer moved no column on";
        return Outcome::Failed;
    }
    return Finished() ? Outcome::Done : Outcome::More;
}

std::vector<TableWalk::Row> TableWalk::Rows() const {
    std::vector<Row> rows;
    rows.reserve(FRows.size());
    for (const auto &[suffix, cells] : FRows) rows.push_back({suffix, cells});
    return rows;
}

std::vector<std::vector<std::string>> TableTexts(const TableLayout &layout, const std::vector<TableWalk::Row> &rows) {
    std::vector<std::vector<std::string>> out;
    out.reserve(rows.size());
    for (const TableWalk::Row &r : rows) {
        std::vector<std::string> line = IndexTexts(layout, r.suffix);
        for (size_t c = 0; c < layout.columns.size(); ++c)
            line.push_back(c < r.cells.size() && r.cells[c] ? *r.cells[c] : std::string());
        out.push_back(std::move(line));
    }
    return out;
}

// A quote inside the text also forces quoting: a"b becomes "a""b". Blanks at either end are quoted
// so that a reader does not trim them.
std::string CsvField(const std::string &text) {
    const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string CsvLine(const std::vector<std::string> &fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += CsvField(fields[i]);
    }
    return line + "\r\n";
}

// Header and rows come from the same layout, which keeps the number of fields equal on every line.
std::string TableCsv(const TableLayout &layout, const std::vector<TableWalk::Row> &rows) {
    std::string csv = CsvLine(layout.Header());
    for (const std::vector<std::string> &line : TableTexts(layout, rows)) csv += CsvLine(line);
    return csv;
}

} // namespace mcore
