// The window's table: the console's report read as header, rows and what
// follows, laid out for a sort (clicks on headings), with never-picked rows
// reading "never" and the sizes beside the rows. Tables of row texts made
// with the console's own row format.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gui/report_table.h"

namespace {

// The widths are those row() uses, so each heading stands in the same field as its cells. RISK
// begins at byte 53 (6+1+20+1+5+1+6+1+10+2), a number the tests below use as it stands; a changed
// width here must be changed in row() and in them too.
std::string header()
{
    char line[256];
    snprintf(line, sizeof line, "%-6s %-20s %5s %6s %10s  %s\n", "PID", "COMMAND", "SCORE", "ADJ",
             "RSS kB", "RISK");
    return line;
}

// The precision in %-20.20s cuts a long command at 20 bytes, so the columns after it keep their
// places; the numbers have only minimum widths and a wider one would push RISK past byte 53. %+6d
// writes a sign even for zero, as "+0".
std::string row(int pid, const char *comm, int score, int adj, long rss, const char *risk)
{
    char line[256];
    snprintf(line, sizeof line, "%-6d %-20.20s %5d %+6d %10ld  %s\n", pid, comm, score, adj, rss,
             risk);
    return line;
}

// The --why shape: RISK padded, then the shares and the memory cgroup.
std::string why_header()
{
    char line[256];
    snprintf(line, sizeof line, "%-6s %-20s %5s %6s %10s  %-20s %8s %8s  %s\n", "PID", "COMMAND",
             "SCORE", "ADJ", "RSS kB", "RISK", "MEM/1000", "ADJ/1000", "MEMCG");
    return line;
}

// ADJ and RSS are fixed at 0 and 1000, so that rows differ just in the cells the --why tests look
// at. The share and the memory cgroup are passed as text, which lets a test put "-" for a value
// that is not known.
std::string why_row(int pid, const char *comm, int score, const char *risk, const char *mem,
                    const char *memcg)
{
    char line[256];
    snprintf(line, sizeof line, "%-6d %-20.20s %5d %+6d %10ld  %-20s %8s %8s  %s\n", pid, comm,
             score, 0, 1000L, risk, mem, "+0", memcg);
    return line;
}

// Both lines begin with a letter, which is where pids_of() stops reading rows.
const std::string closing = "selftest: ok (5 processes, top score 900)\nkillrank: an error line\n";

// Five rows in the console's order; 400 and 50 score as "low".
const std::string table = header() + row(300, "zeta", 900, 0, 1843200, "FIRST TO DIE") +
                          row(100, "alpha", 500, 100, 524288, "high") +
                          row(200, "mid dle", 500, 0, 900, "high") +
                          row(400, "kthreadd", 0, 0, 0, "low") +
                          row(50, "beta", 20, -1000, -1, "low") + closing;

// Builds the scan that goes with a report, its entries in the order of `pids`. A PID in `never`
// counts only if it is in `pids` as well; the rest of each entry keeps its defaults.
RankedScan ranking_of(const std::vector<int> &pids, const std::vector<int> &never)
{
    RankedScan scan;
    for (int pid : pids) {
        RankedProcess r;
        r.entry.pid = pid;
        r.badness.never = NeverPicked::none;
        for (int n : never)
            if (n == pid)
                r.badness.never = NeverPicked::no_memory_map;
        scan.top.push_back(r);
    }
    return scan;
}

// The PIDs of the shown rows, in order.
std::vector<int> pids_of(const WindowTable &w)
{
    std::vector<int> out;
    size_t start = w.text.find('\n') + 1;
    // Rows end at the first line that does not begin with a digit. If the last line had no
    // newline, npos + 1 would wrap to 0 and lead back to the header, whose "P" ends the loop.
    while (start < w.text.size() && w.text[start] >= '0' && w.text[start] <= '9') {
        // atoi stops at the space after the PID, so the rest of the row does no harm.
        out.push_back(atoi(w.text.c_str() + start));
        start = w.text.find('\n', start) + 1;
    }
    return out;
}

// A newline ends a line rather than starting another: "a\nb\n" gives two elements, and an empty
// line in the middle gives an empty one.
std::vector<std::string> split_rows(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        // Without a last newline nl is npos and the length is huge, which substr cuts to what is
        // left of the text.
        out.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// Clicks on the headings named, one after another.
TableSort after_clicks(const ReportTable &t, const std::vector<std::string> &headings)
{
    TableSort sort;
    for (const std::string &h : headings) {
        // One past the last real column, kept when no heading matches. "RESIDENT" gets there that
        // way, and so would a misspelt heading in a test case.
        int column = static_cast<int>(t.columns.size()); // the size column
        for (size_t i = 0; i < t.columns.size(); i++)
            if (t.columns[i].heading == h)
                column = static_cast<int>(i);
        // Each click starts from the sort the one before it left, so the same heading named twice
        // turns the direction round.
        sort = sort_after_click(t, sort, column);
    }
    return sort;
}

// The text under the sort mark, or "" for a negative start. The offset counts within notes[0] when
// the mark is on the size column and within the header line otherwise, so mark_note needs notes
// that are not empty.
std::string marked(const WindowTable &w)
{
    const std::string &line = w.mark_note ? w.notes[0] : w.text;
    return w.mark_start < 0 ? "" : line.substr(w.mark_start, w.mark_length);
}

// Equal cells keep the report's order in both directions, so a second click is not the first one's
// rows reversed: ADJ down gives 100, then 300, 200, 400 (all 0), then 50; ADJ up gives 50, then
// again 300, 200, 400, then 100. SCORE is already sorted downwards before any click, hence its
// first click turns it upwards.
TEST(ReportTable, ClicksOnHeadingsSortTheRowsKeepingTheConsolesOrderOfEqualCells)
{
    // Process 400 is marked never picked to set it apart from 50, whose RISK is also "low" in the
    // report: the RISK sort must put "never" below "low".
    const RankedScan seen = ranking_of({300, 100, 200, 400, 50}, {400});
    const ReportTable t = read_report_table(table, &seen);
    ASSERT_TRUE(t.is_table);
    const struct {
        std::vector<std::string> clicks;
        std::vector<int> pids;
        std::string mark;
        bool up;
    } cases[] = {
        {{}, {300, 100, 200, 400, 50}, "SCORE", false},
        {{"SCORE"}, {400, 50, 100, 200, 300}, "SCORE", true},
        {{"SCORE", "SCORE"}, {300, 100, 200, 400, 50}, "SCORE", false},
        {{"PID"}, {50, 100, 200, 300, 400}, "PID", true},
        {{"PID", "PID"}, {400, 300, 200, 100, 50}, "PID", false},
        {{"COMMAND"}, {100, 50, 400, 200, 300}, "COMMAND", true},
        {{"ADJ"}, {100, 300, 200, 400, 50}, "ADJ", false},
        {{"ADJ", "ADJ"}, {50, 300, 200, 400, 100}, "ADJ", true},
        {{"RSS kB", "RSS kB"}, {50, 400, 200, 100, 300}, "RSS kB", true},
        {{"RISK"}, {300, 100, 200, 50, 400}, "RISK", false},
        {{"RISK", "RISK"}, {400, 50, 100, 200, 300}, "RISK", true},
        {{"PID", "RESIDENT"}, {300, 100, 200, 400, 50}, "RESIDENT", false},
        {{"RESIDENT", "RESIDENT"}, {50, 400, 200, 100, 300}, "RESIDENT", true},
    };
    for (const auto &c : cases) {
        std::string what;
        for (const std::string &h : c.clicks)
            what += h + " ";
        SCOPED_TRACE(what);
        WindowTable w = window_table(t, after_clicks(t, c.clicks));
        EXPECT_EQ(pids_of(w), c.pids);
        EXPECT_EQ(marked(w), c.mark);
        EXPECT_EQ(w.mark_up, c.up);
        // The mark stays on the predicted victim, wherever it sorts to.
        ASSERT_GE(w.victim_line, 1);
        EXPECT_EQ(pids_of(w)[w.victim_line - 1], 300);
        EXPECT_EQ(w.header_lines, 1);
        // The size is compared first because the subtraction is unsigned and would wrap for a text
        // shorter than the closing lines.
        EXPECT_TRUE(w.text.size() > closing.size() &&
                    w.text.compare(w.text.size() - closing.size(), closing.size(), closing) == 0)
            << "what follows the rows stays after them";
    }
}

// With no ranking given, reading a report and laying it out must give back the same bytes, also
// for a header with no rows under it. A header counts only on the first line: "PID" on the second
// makes no table.
TEST(ReportTable, TheDefaultSortShowsTheConsolesTextAsItCame)
{
    const std::string why = why_header() + why_row(7, "a", 300, "high ~", "250", "/a") +
                            why_row(8, "b", 300, "high ~", "249", "/b") + "~ close call\n";
    const std::string cgroup =
        "PID    COMMAND              SCORE CGSCORE    ADJ     RSS kB  RISK\n"
        "9      c                      100     700     +0       4096  high\n";
    for (const std::string &text : {table, why, cgroup, header()}) {
        ReportTable t = read_report_table(text, nullptr);
        EXPECT_EQ(window_table(t, TableSort()).text, text);
    }
    EXPECT_EQ(marked(window_table(read_report_table(cgroup, nullptr), TableSort())), "CGSCORE")
        << "a cgroup's rows follow its own score";
    // Not a table: nothing to lay out.
    for (const char *text : {"killrank: unknown option --x\n", "", "usage\nPID later\n"})
        EXPECT_FALSE(read_report_table(text, nullptr).is_table) << text;
}

// The victim is the first row that can be picked, not simply the first row: in the idle table 2 is
// never picked, so the mark goes to 11 although all three score 0. In the last case the ranking
// has 401 where the table has 400, and then none of it is used, not even for 50, which is in both.
TEST(ReportTable, NeverPickedRowsReadNeverAndAreNotTheVictim)
{
    // A machine where only never-picked processes score: all "low".
    const std::string idle = header() + row(2, "kthreadd", 0, 0, 0, "low") +
                             row(11, "sh", 0, 0, 100, "low") + row(12, "sshd", 0, -1000, 900, "low");
    const struct {
        const char *what;
        const std::string &text;
        std::vector<int> seen_pids, never;
        std::vector<std::string> labels; // of the rows
        int victim;                      // PID marked; 0 none
    } cases[] = {
        {"kernel thread and adj -1000", table, {300, 100, 200, 400, 50}, {400, 50},
         {"FIRST TO DIE", "high", "high", "never", "never"}, 300},
        {"the first row never picked: the next is the victim", idle, {2, 11, 12}, {2, 12},
         {"never", "low", "never"}, 11},
        {"every row never picked: no victim", idle, {2, 11, 12}, {2, 11, 12},
         {"never", "never", "never"}, 0},
        {"a ranking of other rows tells nothing", table, {300, 100, 200, 401, 50}, {400, 50},
         {"FIRST TO DIE", "high", "high", "low", "low"}, 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const RankedScan seen = ranking_of(c.seen_pids, c.never);
        WindowTable w = window_table(read_report_table(c.text, &seen), TableSort());
        size_t n = c.labels.size();
        // Label 0 belongs to the header, so n rows need more than n labels; without this the copy
        // below could run past the end.
        ASSERT_GT(w.labels.size(), n);
        std::vector<std::string> labels(w.labels.begin() + 1, w.labels.begin() + 1 + n);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(w.labels[0], "") << "the header is no row";
        // One comparison for both outcomes: the PID on the marked line when a victim is expected,
        // otherwise victim_line itself, which must be -1.
        EXPECT_EQ(c.victim ? pids_of(w)[w.victim_line - 1] : w.victim_line,
                  c.victim ? c.victim : -1);
        // Each row's RISK cell is the label shown; the rest of the row is the console's.
        std::vector<std::string> want = split_rows(c.text), got = split_rows(w.text);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < n; i++) {
            // Byte 53 is where RISK starts. The comparison runs to the end of the line, so spaces
            // left behind by a shorter label would fail it.
            EXPECT_EQ(got[i + 1].substr(53), labels[i]) << got[i + 1];
            EXPECT_EQ(got[i + 1].substr(0, 53), want[i + 1].substr(0, 53));
        }
    }
    // What is not known is not called safe: an unreadable process keeps "unknown".
    const std::string unreadable = header() + row(5, "x", 0, 0, 0, "unknown");
    RankedScan seen = ranking_of({5}, {});
    // The report says "unknown" and so does the ranking; only a known reason turns the cell into
    // "never".
    seen.top[0].badness.never = NeverPicked::unknown;
    EXPECT_EQ(window_table(read_report_table(unreadable, &seen), TableSort()).labels[1], "unknown");
    // A row cut before its RISK (--wide cuts at a terminal's width) is left as it came.
    const std::string cut = header() + "2      kthr\n";
    // The ranking does say that 2 is never picked, but the row ends before byte 53 and has no cell
    // to put the label in.
    const RankedScan cut_seen = ranking_of({2}, {2});
    EXPECT_EQ(window_table(read_report_table(cut, &cut_seen), TableSort()).text, cut);
    // --why says why itself: its RISK cell is left as it came.
    const std::string why = why_header() + why_row(7, "a", 0, "never: adj -1000", "-", "/a");
    const RankedScan why_seen = ranking_of({7}, {7});
    EXPECT_EQ(window_table(read_report_table(why, &why_seen), TableSort()).text, why);
}

TEST(ReportTable, SizesAreShownBesideRowsThatEndInRisk)
{
    const RankedScan seen = ranking_of({300, 100, 200, 400, 50}, {});
    WindowTable w = window_table(read_report_table(table, &seen), TableSort());
    // Each note is ten wide and right-aligned, the heading first. The kB figures are scaled by
    // 1024: 1843200 / 1048576 = 1.76 reads "1.8 GiB", 524288 / 1024 reads "512 MiB", 900 stays in
    // kB. An RSS of -1 reads "-", unlike a true 0.
    const std::vector<std::string> notes = {"  RESIDENT", "   1.8 GiB", "   512 MiB",
                                            "    900 kB", "      0 kB", "         -"};
    EXPECT_EQ(w.notes, notes);
    // 53 is the start of RISK and 12 the length of "FIRST TO DIE", the longest label in this
    // table.
    EXPECT_EQ(w.note_column, 53 + 12 + 2) << "after RISK at its widest and two spaces";
    // The --why table goes on after RISK: no size column.
    const std::string why = why_header() + why_row(7, "a", 300, "high", "250", "/a");
    EXPECT_TRUE(window_table(read_report_table(why, nullptr), TableSort()).notes.empty());
}

// Turning the direction round moves only the known cells: MEM/1000 gives 30, 10, "-" on the first
// click and 10, 30, "-" on the second. MEMCG is text and sorts upwards first, so its second click
// gives /c, /b, /a.
TEST(ReportTable, NotKnownCellsGoLastEitherWay)
{
    const std::string why = why_header() + why_row(1, "a", 300, "high", "-", "/a") +
                            why_row(2, "b", 200, "medium", "10", "/b") +
                            why_row(3, "c", 100, "medium", "30", "/c");
    ReportTable t = read_report_table(why, nullptr);
    EXPECT_EQ(pids_of(window_table(t, after_clicks(t, {"MEM/1000"}))), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(pids_of(window_table(t, after_clicks(t, {"MEM/1000", "MEM/1000"}))),
              (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(pids_of(window_table(t, after_clicks(t, {"MEMCG", "MEMCG"}))),
              (std::vector<int>{3, 2, 1}));
}

// A heading's stretch starts at its text, not at the field its cells fill: "RSS kB" starts at byte
// 45 while its cells start at 41, so bytes 41 to 44 still count as ADJ. With on_note set the
// answer is 6, the number of real columns, and a negative index gives -1.
TEST(ReportTable, AHeaderByteBelongsToTheHeadingFromItsStartToTheNext)
{
    ReportTable t = read_report_table(table, nullptr);
    std::vector<std::string> headings;
    for (const TableColumn &c : t.columns)
        headings.push_back(c.heading);
    EXPECT_EQ(headings,
              (std::vector<std::string>{"PID", "COMMAND", "SCORE", "ADJ", "RSS kB", "RISK"}));
    const std::string h = header();
    const struct {
        int32_t index;
        bool on_note;
        int column;
    } cases[] = {
        {0, false, 0},
        {static_cast<int32_t>(h.find("COMMAND")), false, 1},
        {static_cast<int32_t>(h.find("SCORE")) - 1, false, 1}, // the gap before a heading
        {static_cast<int32_t>(h.find("kB")), false, 4},        // inside "RSS kB"
        {static_cast<int32_t>(h.find("RISK")) + 3, false, 5},
        {static_cast<int32_t>(h.find("RISK")) + 3, true, 6}, // the size column beside
        {-1, false, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(column_at(t, c.index, c.on_note), c.column) << c.index;
}

// The --cgroups table: least room first is the console's order, ROOM kB
// the heading marked; its rows name no victim of the table's own.
std::string cgroups_line(const char *path, const char *usage, const char *use, const char *group,
                         const char *room, const char *first)
{
    char line[256];
    // Limit, kill count and domain are the same in each row, so only the cells passed in can order
    // the rows. For /b the room is 204800 - 150000 = 54800.
    snprintf(line, sizeof line, "%-40s %12s %12s %6s %9s %5s %12s  %-20s  %s\n", path, usage,
             "204800", use, "0", group, room, "/d", first);
    return line;
}

// Here the order without clicks is upwards, so the first click on ROOM kB turns it downwards. /a
// and /c both have 102400 of room and stay in that order either way.
TEST(ReportTable, TheCgroupsTableSortsByItsColumnsFromLeastRoomFirst)
{
    char head[256];
    snprintf(head, sizeof head, "%-40s %12s %12s %6s %9s %5s %12s  %-20s  %s\n", "MEMCG",
             "USAGE kB", "LIMIT kB", "USE%", "OOM KILLS", "GROUP", "ROOM kB", "DOMAIN",
             "DIES FIRST");
    const std::string text = head + cgroups_line("/b", "150000", "73.2%", "no", "54800", "7 b") +
                             cgroups_line("/a", "102400", "50.1%", "yes", "102400", "-") +
                             cgroups_line("/c", "?", "?", "no", "102400", "9 c");
    const ReportTable t = read_report_table(text, nullptr);
    ASSERT_TRUE(t.is_table);
    auto paths = [](const WindowTable &w) {
        std::string out;
        // Takes two bytes of each row, so the paths must be a slash and one letter. The first line
        // that does not begin with a slash ends the loop.
        for (size_t at = w.text.find('\n') + 1; at < w.text.size() && w.text[at] == '/';
             at = w.text.find('\n', at) + 1)
            out += w.text.substr(at, 2);
        return out;
    };
    const struct {
        std::vector<std::string> clicks;
        std::string paths, mark;
        bool up;
    } cases[] = {
        {{}, "/b/a/c", "ROOM kB", true},
        {{"ROOM kB"}, "/a/c/b", "ROOM kB", false},
        {{"USE%"}, "/b/a/c", "USE%", false}, // 73.2 above 50.1; "?" last
        {{"USE%", "USE%"}, "/a/b/c", "USE%", true},
        {{"MEMCG"}, "/a/b/c", "MEMCG", true},
        {{"GROUP", "GROUP"}, "/a/b/c", "GROUP", false}, // yes before no
    };
    for (const auto &c : cases) {
        std::string what;
        for (const std::string &h : c.clicks)
            what += h + " ";
        SCOPED_TRACE(what);
        WindowTable w = window_table(t, after_clicks(t, c.clicks));
        EXPECT_EQ(paths(w), c.paths);
        EXPECT_EQ(marked(w), c.mark);
        EXPECT_EQ(w.mark_up, c.up);
        // No row is marked even though DIES FIRST names processes such as "7 b", for the rows are
        // cgroups.
        EXPECT_EQ(w.victim_line, -1);
        EXPECT_EQ(w.header_lines, 1);
        EXPECT_TRUE(w.notes.empty());
    }
    EXPECT_EQ(window_table(t, TableSort()).text, text);
}

} // namespace
