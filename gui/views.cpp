// The window's views; see views.h.
#include "gui/views.h"

#include "base/text.h"
#include "report/wide_columns.h"

namespace {

// The width of the --cgroups table's MEMCG column.
const size_t memcg_column = 40;

// The row's first column as the table writes it for `path`.
bool row_names(const std::string &row, const std::string &path)
{
    std::string column = string_printf("%-40s ", cut_middle(path, memcg_column).c_str());
    return row.compare(0, column.size(), column) == 0;
}

// Line `line` of `text` without its newline; false past the end.
bool line_at(const std::string &text, int line, std::string &out)
{
    size_t start = 0;
    for (int i = 0; i < line; i++) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            return false;
        start = nl + 1;
    }
    if (start >= text.size())
        return false;
    size_t nl = text.find('\n', start);
    out = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    return true;
}

} // namespace

const ViewPlace &view_place(ReportView view) { return view_table[static_cast<int>(view)]; }

std::vector<std::string> view_words(ReportView view, const std::string &cgroup,
                                    const std::vector<std::string> &count)
{
    std::vector<std::string> words;
    if (!cgroup.empty())
        words.push_back("--cgroup=" + cgroup);
    else if (*view_place(view).word)
        words.push_back(view_place(view).word);
    words.insert(words.end(), count.begin(), count.end());
    return words;
}

std::string cgroup_of_row(const std::string &report, int line,
                          const std::vector<std::string> &paths)
{
    std::string header, row;
    if (line < 1 || !line_at(report, 0, header) || header.rfind("MEMCG ", 0) != 0 ||
        !line_at(report, line, row))
        return std::string();
    size_t index = static_cast<size_t>(line - 1);
    if (index < paths.size() && row_names(row, paths[index]))
        return paths[index];
    std::string found;
    for (const std::string &p : paths) {
        if (!row_names(row, p))
            continue;
        if (!found.empty())
            return std::string(); // two cgroups cut to the same text: not this row's to say
        found = p;
    }
    return found;
}
