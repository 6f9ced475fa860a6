// The report as a table the window can sort. read_report_table finds the
// console's header line ("PID ...", or "MEMCG ..." for --cgroups), its
// columns and the rows below it (one per ranked process or limited cgroup,
// each the console's own line), and what lies around
// them; window_table lays it out for one sort: the rows reordered, a process
// the kernel never picks reading "never" as its RISK, and, where RISK ends
// the row, a RESIDENT column with the size in MiB or GiB, shown beside the
// text as notes (so what is copied out stays the console's table). The
// console's order with its ranking column marked is the default, and then
// the text is the console's as it came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ranking/ranked_scan.h"

// How a column's cells compare.
enum class CellKind : uint8_t {
    number, // a signed integer; "-" or no digits: not known, last either way
    text,   // bytes
    risk,   // the RISK label, by how close to the kill it is
};

struct TableColumn {
    std::string heading;
    int32_t start = 0, end = 0; // the heading's bytes in the header line
    bool right_aligned = false; // cells end where the heading ends
    CellKind kind = CellKind::text;
    bool first_descending = false; // a first click sorts largest first
};

struct TableRow {
    std::string text;   // the console's line, without its newline
    bool never = false; // the kernel never picks this process (from the ranking;
                        // RISK "low" then reads "never")
    bool known = false; // `never` was read from the ranking behind the report
};

struct ReportTable {
    bool is_table = false;
    std::string before;  // lines above the header (none today), with newlines
    std::string header;  // the header line, without its newline
    std::vector<TableColumn> columns;
    std::vector<TableRow> rows; // the console's order
    std::string after;   // lines below the rows, with newlines
    int rank_column = -1; // the column the console's order follows: CGSCORE, else SCORE;
                          // ROOM kB in the --cgroups table
    bool rank_ascending = false; // which way it follows it (--cgroups: least room first)
    int rss_column = -1;
    int risk_column = -1;
};

// `text` as the window shows it (the run's report, then its error lines);
// `seen`, when given, is the ranking behind it: row i is seen->top[i] when
// the PIDs agree, which tells the processes that are never picked.
ReportTable read_report_table(const std::string &text, const RankedScan *seen);

// Which column the rows are sorted by, by its heading ("" the console's
// order, shown as its ranking column its way), and which way.
struct TableSort {
    std::string heading;
    bool ascending = false;
};

// The column heading under byte `index` of the header line: from a
// heading's start to the next one's; -1 none. `on_note`: the press was on
// the header's note, the size column (index columns.size()) where shown.
int column_at(const ReportTable &t, int32_t index, bool on_note);

// The sort after a click on column `column`: the column sorted by is
// reversed; another is sorted its first way.
TableSort sort_after_click(const ReportTable &t, const TableSort &now, int column);

// What the window shows for one sort.
struct WindowTable {
    std::string text;
    // Shown after the lines from byte column note_column: the RESIDENT
    // heading and each row's size; empty where there is no size column.
    std::vector<std::string> notes;
    int32_t note_column = 0;
    // One per line of `text`: the row's RISK label ("FIRST TO DIE", "high",
    // "medium", "low", "unknown", "never") or "" for a line that is no row.
    std::vector<std::string> labels;
    int victim_line = -1; // the predicted victim's line: the console's first pickable row
    int32_t mark_start = -1, mark_length = 0; // the sorted heading's bytes in line 0
    bool mark_up = false;
    bool mark_note = false; // the bytes are of line 0's note
    int header_lines = 0; // 1 for a table: the header stays in place
};
WindowTable window_table(const ReportTable &t, const TableSort &sort);

// The table the report view shows and the sort it is shown in: one for the
// window, process-wide like its widgets; the sort outlives each new report.
struct ShownTable {
    ReportTable table;
    TableSort sort;
};
ShownTable &shown_table();

// The RISK text the window shows for a never-picked process.
extern const char never_risk_label[];
// The heading of the added size column.
extern const char resident_heading[];
