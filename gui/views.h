// The views the window switches between: each is the console tool run with
// its own word (the ranking with none), shown as the console prints it.
// Start with view_table; view_words builds what a scan of a view runs, and
// cgroup_of_row finds which cgroup a row of the --cgroups view names.
#pragma once

#include <string>
#include <vector>

enum class ReportView { ranking, why, cgroups, headroom, history };

struct ViewPlace {
    ReportView view;
    const char *caption; // the tab's caption
    const char *word;    // the console word that asks for the view; "" none
    char key;            // Alt+key chooses it
};

// The tabs, left to right (Alt+1 .. Alt+5).
constexpr ViewPlace view_table[] = {
    {ReportView::ranking, "Rank", "", '1'},
    {ReportView::why, "Why", "--why", '2'},
    {ReportView::cgroups, "Memcg", "--cgroups", '3'},
    {ReportView::headroom, "Room", "--headroom", '4'},
    {ReportView::history, "Kills", "--history", '5'},
};
constexpr int view_count = sizeof(view_table) / sizeof(view_table[0]);
static_assert(view_count == 5, "ranking, why, cgroups, headroom, history");
constexpr bool views_in_order()
{
    for (int i = 0; i < view_count; i++)
        if (static_cast<int>(view_table[i].view) != i || view_table[i].key != '1' + i)
            return false;
    return true;
}
static_assert(views_in_order(), "a view's place in the table is its enum value and its key");

const ViewPlace &view_place(ReportView view);

// The console words of a scan of `view` with `count` words (the entry's
// "-n N", or none for the default); with `cgroup` not empty the view is that
// cgroup's ranking (--cgroup), whatever `view` is. The cgroup path is one
// word, "--cgroup=PATH", so that no path can be read as another option.
std::vector<std::string> view_words(ReportView view, const std::string &cgroup,
                                    const std::vector<std::string> &count);

// Line `line` (0 the header) of a --cgroups report, and the full paths of
// its rows in table order (the table shows long paths cut in the middle):
// the path of the cgroup that row names, or "" when the line is no row.
// A row is matched by its first column; when the rows were reordered the
// one row whose column matches is taken.
std::string cgroup_of_row(const std::string &report, int line,
                          const std::vector<std::string> &paths);
