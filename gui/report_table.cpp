// The window's sortable table; see report_table.h. read_report_table splits
// the text into lines and reads the header's headings (known_headings);
// cell_of finds a row's cell from them; window_table sorts row indices and
// builds the text. Every cell position comes from the header: the console
// pads each column to its heading's width, so a row's cells sit under them.
#include "gui/report_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "ranking/room.h"

const char never_risk_label[] = "never";
const char resident_heading[] = "RESIDENT";

namespace {

struct KnownHeading {
    const char *text;
    bool right_aligned;
    CellKind kind;
    bool first_descending;
};
// The console's headings; longer ones first where one begins another.
// The ranking's (default, --cgroup, --why, --wide), then the --cgroups
// table's.
constexpr KnownHeading known_headings[] = {
    {"PID", false, CellKind::number, false},
    {"COMMAND LINE", false, CellKind::text, false},
    {"COMMAND", false, CellKind::text, false},
    {"SCORE", true, CellKind::number, true},
    {"CGSCORE", true, CellKind::number, true},
    {"ADJ/1000", true, CellKind::number, true},
    {"ADJ", true, CellKind::number, true},
    {"RSS kB", true, CellKind::number, true},
    {"RISK", false, CellKind::risk, true},
    {"MEM/1000", true, CellKind::number, true},
    {"MEMCG", false, CellKind::text, false},
    {"USER", false, CellKind::text, false},
    {"UNIT/CONTAINER", false, CellKind::text, false},
    {"USAGE kB", true, CellKind::number, true},
    {"LIMIT kB", true, CellKind::number, true},
    {"USE%", true, CellKind::number, true},
    {"OOM KILLS", true, CellKind::number, true},
    {"GROUP", true, CellKind::text, false}, // "yes" or "no", right-aligned
    {"ROOM kB", true, CellKind::number, false}, // least room first, as the console
    {"DOMAIN", false, CellKind::text, false},
    {"DIES FIRST", false, CellKind::text, false},
};
static_assert(sizeof(known_headings) / sizeof(known_headings[0]) == 21,
              "the ranking tables' 13 headings and the --cgroups table's 8 besides MEMCG");

// The two kinds of table: the rows' first byte, the header's first word, and
// the column the console orders the rows by, which way.
struct TableKind {
    const char *header_start;
    char row_start_low, row_start_high;
    const char *rank_headings[2]; // the first found
    bool rank_ascending;
};
constexpr TableKind table_kinds[] = {
    {"PID ", '0', '9', {"CGSCORE", "SCORE"}, false}, // a ranking: by score, highest first
    {"MEMCG ", '/', '/', {"ROOM kB", "ROOM kB"}, true}, // --cgroups: least room first
};
static_assert(sizeof(table_kinds) / sizeof(table_kinds[0]) == 2, "rankings and --cgroups");

// RISK labels from the kill outwards; the first kind of a column sorts
// descending, most at risk first.
constexpr const char *risk_order[] = {"unknown", "never", "low", "medium", "high",
                                      "FIRST TO DIE"};
static_assert(sizeof(risk_order) / sizeof(risk_order[0]) == 6, "every RISK label");

const size_t risk_width = 12;   // "FIRST TO DIE": the widest label
const int resident_width = 10;  // "1023.9 MiB"

std::vector<std::string> lines_of(const std::string &text, bool &ends_with_newline)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(text.substr(start));
            ends_with_newline = false;
            return out;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    ends_with_newline = true;
    return out;
}

bool heading_at(const std::string &header, size_t at, const char *heading)
{
    size_t n = strlen(heading);
    if (at > header.size()) // a row cut short (--wide at a terminal's width)
        return false;
    return header.compare(at, n, heading) == 0 &&
           (at + n == header.size() || header[at + n] == ' ');
}

std::vector<TableColumn> read_columns(const std::string &header)
{
    std::vector<TableColumn> columns;
    size_t at = 0;
    while (at < header.size()) {
        if (header[at] == ' ') {
            at++;
            continue;
        }
        TableColumn c;
        c.start = static_cast<int32_t>(at);
        for (const KnownHeading &k : known_headings)
            if (heading_at(header, at, k.text)) {
                c.heading = k.text;
                c.right_aligned = k.right_aligned;
                c.kind = k.kind;
                c.first_descending = k.first_descending;
                break;
            }
        if (c.heading.empty()) { // a heading of a later console: its bytes as text
            size_t end = header.find(' ', at);
            c.heading = header.substr(at, end == std::string::npos ? std::string::npos : end - at);
        }
        at += c.heading.size();
        c.end = static_cast<int32_t>(at);
        columns.push_back(c);
    }
    return columns;
}

int find_column(const ReportTable &t, const char *heading)
{
    for (size_t i = 0; i < t.columns.size(); i++)
        if (t.columns[i].heading == heading)
            return static_cast<int>(i);
    return -1;
}

bool is_row_line(const std::string &line, const TableKind &kind)
{
    return !line.empty() && line[0] >= kind.row_start_low && line[0] <= kind.row_start_high;
}

// The start of a right-aligned column's cell in `row`: the bytes that end
// at its heading's end, back to the first space.
size_t right_cell_start(const std::string &row, const TableColumn &c)
{
    size_t end = std::min(static_cast<size_t>(c.end), row.size());
    size_t start = end;
    while (start > 0 && row[start - 1] != ' ')
        start--;
    return start;
}

std::string trimmed(const std::string &s)
{
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Column `i`'s cell in `row`: a right-aligned one ends at its heading's end;
// a left-aligned one starts at its heading and runs to the next cell (the
// last to the line's end).
std::string cell_of(const ReportTable &t, const std::string &row, size_t i)
{
    const TableColumn &c = t.columns[i];
    if (c.right_aligned) {
        size_t end = std::min(static_cast<size_t>(c.end), row.size());
        size_t start = right_cell_start(row, c);
        return start < end ? row.substr(start, end - start) : std::string();
    }
    size_t start = std::min(static_cast<size_t>(c.start), row.size());
    size_t end = row.size();
    if (i + 1 < t.columns.size()) {
        const TableColumn &next = t.columns[i + 1];
        end = next.right_aligned ? right_cell_start(row, next)
                                 : std::min(static_cast<size_t>(next.start), row.size());
    }
    return end > start ? trimmed(row.substr(start, end - start)) : std::string();
}

// The RISK label the window shows for row `r`.
std::string risk_of(const ReportTable &t, const TableRow &r)
{
    if (t.risk_column < 0)
        return std::string();
    std::string cell = cell_of(t, r.text, static_cast<size_t>(t.risk_column));
    if (r.never && cell == "low")
        return never_risk_label;
    for (const char *label : risk_order)
        if (starts_with(cell, label))
            return label;
    return cell;
}

int risk_rank(const std::string &label)
{
    for (size_t i = 0; i < sizeof(risk_order) / sizeof(risk_order[0]); i++)
        if (label == risk_order[i])
            return static_cast<int>(i);
    return -1;
}

struct Key {
    bool known = false;
    double number = 0; // "50.3%" reads 50.3
    std::string text;
};

Key key_of(const ReportTable &t, const TableRow &r, size_t column)
{
    Key k;
    const TableColumn &c = t.columns[column];
    if (c.kind == CellKind::risk) {
        k.number = risk_rank(risk_of(t, r));
        k.known = k.number >= 0;
        return k;
    }
    std::string cell = cell_of(t, r.text, column);
    if (c.kind == CellKind::text) {
        k.text = cell;
        k.known = true;
        return k;
    }
    char *end = nullptr;
    k.number = strtod(cell.c_str(), &end);
    k.known = end != cell.c_str();
    return k;
}

// `a` before `b` in `ascending` order; cells not known go last either way.
bool key_before(const Key &a, const Key &b, CellKind kind, bool ascending)
{
    if (a.known != b.known)
        return a.known;
    if (!a.known)
        return false;
    if (kind == CellKind::text)
        return ascending ? a.text < b.text : b.text < a.text;
    return ascending ? a.number < b.number : b.number < a.number;
}

bool adds_resident(const ReportTable &t);

// The sort in effect: the named column (the size column sorts by RSS kB),
// else the console's: its ranking column, its way.
int sorted_column(const ReportTable &t, const TableSort &sort, bool &ascending)
{
    ascending = sort.ascending;
    int c = sort.heading.empty() ? -1 : find_column(t, sort.heading.c_str());
    if (sort.heading == resident_heading && adds_resident(t))
        c = t.rss_column;
    if (c < 0) {
        ascending = t.rank_ascending;
        return t.rank_column;
    }
    return c;
}

// The rows' indices in the order shown. The ranking column the console's
// way is the console's order itself; any other sort keeps the console's
// order among equal cells.
std::vector<size_t> shown_order(const ReportTable &t, const TableSort &sort)
{
    std::vector<size_t> order(t.rows.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    bool ascending = false;
    int c = sorted_column(t, sort, ascending);
    if (c < 0 || (c == t.rank_column && ascending == t.rank_ascending))
        return order;
    std::vector<Key> keys;
    for (const TableRow &r : t.rows)
        keys.push_back(key_of(t, r, static_cast<size_t>(c)));
    CellKind kind = t.columns[c].kind;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return key_before(keys[a], keys[b], kind, ascending);
    });
    return order;
}

// RISK "low" of a never-picked row reads "never", taking two bytes of the
// padding after it where there is some (the columns after it stay put).
std::string with_never_risk(const ReportTable &t, const TableRow &r)
{
    std::string row = r.text;
    if (!r.never || t.risk_column < 0)
        return row;
    size_t at = static_cast<size_t>(t.columns[t.risk_column].start);
    if (!heading_at(row, at, "low"))
        return row; // --why names the reason itself ("never: adj -1000")
    size_t n = row.compare(at + 3, 2, "  ") == 0 ? 5 : 3;
    return row.replace(at, n, never_risk_label);
}

// A RESIDENT cell: the RSS kB cell as "1.8 GiB" ("-" when not known).
std::string resident_cell(const ReportTable &t, const TableRow &r)
{
    Key k = key_of(t, r, static_cast<size_t>(t.rss_column));
    std::string size =
        k.known && k.number >= 0 ? size_words(static_cast<int64_t>(k.number) * 1024) : "-";
    return string_printf("%*s", resident_width, size.c_str());
}

std::string resident_heading_cell()
{
    return string_printf("%*s", resident_width, resident_heading);
}

// RISK ends the row (the default and --cgroup tables): the size column
// follows it, after the widest label.
bool adds_resident(const ReportTable &t)
{
    return t.rss_column >= 0 && t.risk_column >= 0 &&
           t.risk_column + 1 == static_cast<int>(t.columns.size());
}

// Where the size column's cell begins: after RISK at its widest and two spaces.
size_t resident_start(const ReportTable &t)
{
    return static_cast<size_t>(t.columns[t.risk_column].start) + risk_width + 2;
}


} // namespace

ShownTable &shown_table()
{
    static ShownTable shown;
    return shown;
}

ReportTable read_report_table(const std::string &text, const RankedScan *seen)
{
    ReportTable t;
    bool newline_ends = true;
    std::vector<std::string> lines = lines_of(text, newline_ends);
    const TableKind *kind = nullptr;
    for (const TableKind &k : table_kinds)
        if (!lines.empty() && starts_with(lines[0], k.header_start))
            kind = &k;
    if (!kind)
        return t;
    t.is_table = true;
    t.header = lines[0];
    t.columns = read_columns(t.header);
    t.rss_column = find_column(t, "RSS kB");
    t.risk_column = find_column(t, "RISK");
    for (const char *heading : kind->rank_headings)
        if (t.rank_column < 0)
            t.rank_column = find_column(t, heading);
    t.rank_ascending = kind->rank_ascending;
    size_t i = 1;
    for (; i < lines.size() && is_row_line(lines[i], *kind); i++) {
        TableRow r;
        r.text = lines[i];
        t.rows.push_back(r);
    }
    // The ranking behind the report, where it is the one these rows show.
    if (seen && seen->top.size() == t.rows.size()) {
        bool same = true;
        for (size_t k = 0; k < t.rows.size() && same; k++)
            same = atoi(t.rows[k].text.c_str()) == seen->top[k].entry.pid;
        for (size_t k = 0; k < t.rows.size() && same; k++) {
            // A process that could not be read is "unknown", not known to be safe.
            NeverPicked why = seen->top[k].badness.never;
            t.rows[k].never = why != NeverPicked::none && why != NeverPicked::unknown;
            t.rows[k].known = true;
        }
    }
    for (; i < lines.size(); i++)
        t.after += lines[i] + (i + 1 < lines.size() || newline_ends ? "\n" : "");
    return t;
}

int column_at(const ReportTable &t, int32_t index, bool on_note)
{
    if (!t.is_table || t.columns.empty() || index < 0)
        return -1;
    if (on_note && adds_resident(t))
        return static_cast<int>(t.columns.size());
    int found = -1;
    for (size_t i = 0; i < t.columns.size(); i++)
        if (index >= t.columns[i].start)
            found = static_cast<int>(i);
    return found;
}

TableSort sort_after_click(const ReportTable &t, const TableSort &now, int column)
{
    int count = static_cast<int>(t.columns.size());
    bool resident = column == count && adds_resident(t);
    if (column < 0 || (column >= count && !resident))
        return now;
    bool ascending = false;
    int current = sorted_column(t, now, ascending);
    std::string current_heading = now.heading == resident_heading && adds_resident(t)
                                      ? std::string(resident_heading)
                                  : current >= 0 ? t.columns[current].heading
                                                 : std::string();
    TableSort next;
    next.heading = resident ? resident_heading : t.columns[column].heading;
    bool first_descending = resident || t.columns[column].first_descending;
    next.ascending = next.heading == current_heading ? !ascending : !first_descending;
    return next;
}

WindowTable window_table(const ReportTable &t, const TableSort &sort)
{
    WindowTable out;
    if (!t.is_table)
        return out;
    bool resident = adds_resident(t);
    out.text = t.before + t.header + "\n";
    out.labels.push_back("");
    if (resident) {
        out.note_column = static_cast<int32_t>(resident_start(t));
        out.notes.push_back(resident_heading_cell());
    }
    out.header_lines = 1;
    // The victim: the console's first row that the kernel may pick (a
    // ranking's; the --cgroups rows name a victim each).
    size_t victim = t.rows.size();
    for (size_t i = 0; t.risk_column >= 0 && i < t.rows.size() && victim == t.rows.size(); i++)
        if (!t.rows[i].never)
            victim = i;
    std::vector<size_t> order = shown_order(t, sort);
    for (size_t k = 0; k < order.size(); k++) {
        const TableRow &r = t.rows[order[k]];
        out.text += with_never_risk(t, r) + "\n";
        out.labels.push_back(risk_of(t, r));
        if (resident)
            out.notes.push_back(resident_cell(t, r));
        if (order[k] == victim)
            out.victim_line = static_cast<int>(k) + 1;
    }
    out.text += t.after;
    for (size_t i = 0; i < t.after.size(); i++)
        if (t.after[i] == '\n')
            out.labels.push_back("");
    bool ascending = false;
    int c = sorted_column(t, sort, ascending);
    if (c >= 0) {
        // A sort by RSS asked for on the size column marks that column.
        out.mark_note = resident && c == t.rss_column && sort.heading == resident_heading;
        const std::string heading = out.mark_note ? resident_heading_cell() : t.columns[c].heading;
        size_t lead = heading.find_first_not_of(' ');
        out.mark_start = out.mark_note ? static_cast<int32_t>(lead) : t.columns[c].start;
        out.mark_length = static_cast<int32_t>(heading.size() - (out.mark_note ? lead : 0));
        out.mark_up = ascending;
    }
    return out;
}
