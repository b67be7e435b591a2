// A conceptual table read by columns: which columns and index objects a
// table has (from the MIB library), the requests that read it (one request
// carries every column still being read; each column walks until it leaves
// its column), where each answer's bindings go (rows by instance suffix),
// and the index texts and CSV of the result. Qt-free and socket-free, so the
// rules are tested from tables of answers; TableSession sends and receives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SessionStep.h"
#include "nodelib.h"

namespace mcore {

struct TableColumn {
    std::string name;
    std::vector<uint32_t> oid;
    uint32_t syntax = 0;
};

struct TableIndex {
    std::string name;
    uint32_t syntax = 0;  // SNMP_SYNTAX_* of the index object
    int fixedLength = -1; // a string index of one fixed size has no length sub-identifier
    bool implied = false; // IMPLIED: the last string or OID index runs to the end
};

struct TableLayout {
    std::string table; // the table's name ("ifTable")
    std::vector<uint32_t> entryOid;
    // Shown first, one column each; their texts come from the instance
    // suffix, so an index that is no column of the table (another table's,
    // or not-accessible) still shows.
    std::vector<TableIndex> indexes;
    // Shown after the indexes: the readable columns that are no index.
    std::vector<TableColumn> columns;
    // Asked for: the shown columns, or the readable index columns when the
    // table has no other readable column.
    std::vector<TableColumn> fetched;
    // Position of fetched[k] among the shown columns, -1 when not shown.
    std::vector<int> shownAt;

    // Index names, then column names.
    std::vector<std::string> Header() const;
};

// The layout of the table of `node` (the table or its entry). false with
// `error` set for a node that is unknown, is no table, or has no readable
// column.
bool ReadTableLayout(TMX_NODE node, TableLayout &layout, std::string &error);

// The index texts of one instance suffix, one per index, in the result
// lines' value texts (a string index as its text, an IpAddress dotted, an
// OID by name). A suffix that does not fit the indexes gives its dotted form
// in the first column (all of it when the table names no index).
std::vector<std::string> IndexTexts(const TableLayout &layout, const std::vector<uint32_t> &suffix);

// One request of the walk.
struct TableRequest {
    smiINT PduType = 0;         // SNMP_PDU_GETNEXT or SNMP_PDU_GETBULK
    int32_t MaxRepetitions = 0; // GetBulk only; no non-repeaters
    std::vector<std::vector<uint32_t>> Names;
};

class TableWalk {
public:
    enum class Outcome { More, Done, Failed };
    struct Row {
        std::vector<uint32_t> suffix;
        std::vector<std::optional<std::string>> cells; // per shown column; empty: a hole
    };

    // bulk: GetBulk of maxRepetitions (SNMPv2c, SNMPv3); else GetNext.
    TableWalk(const TableLayout &layout, bool bulk, int32_t maxRepetitions);

    // The request for every column not yet finished, each from where it is.
    TableRequest Next();
    // Assigns the answer to the last request's columns. Done when every
    // column has left its column; Failed with `error` for a time-out or an
    // error status that ends the walk.
    Outcome Take(const Answer &answer, int32_t errorIndex, std::string &error);
    bool Finished() const;

    // The rows in instance order.
    std::vector<Row> Rows() const;
    size_t RowCount() const { return FRows.size(); }

private:
    const TableLayout &FLayout;
    bool FBulk;
    int32_t FRepetitions;
    std::vector<std::vector<uint32_t>> FPosition; // per fetched column
    std::vector<bool> FDone;
    std::vector<size_t> FAsked; // fetched columns of the last request, in its order
    std::map<std::vector<uint32_t>, std::vector<std::optional<std::string>>> FRows;
};

// Index texts and cells of each row, holes as "".
std::vector<std::vector<std::string>> TableTexts(const TableLayout &layout, const std::vector<TableWalk::Row> &rows);

// RFC 4180: a field with a comma, a quote, CR or LF (or space at either
// end) is quoted, its quotes doubled; lines end in CRLF.
std::string CsvField(const std::string &text);
std::string CsvLine(const std::vector<std::string> &fields);
// The header line, then one line per row.
std::string TableCsv(const TableLayout &layout, const std::vector<TableWalk::Row> &rows);

} // namespace mcore
