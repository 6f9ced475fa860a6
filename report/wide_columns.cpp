// The --wide columns; see wide_columns.h.
#include "report/wide_columns.h"

#include <algorithm>

#include "base/text.h"

// Column starts match the format in wide_text: two spaces, 12 places for the user, a space, 32 for
// the unit or container, a space. A width changed in one must change in the other.
const char *const wide_header = "  USER         UNIT/CONTAINER                   COMMAND LINE";

std::string user_text(const ProcessIdentity &who, int64_t uid)
{
    if (who.user_known && !who.user.empty())
        return who.user;
    return uid >= 0 ? std::to_string(uid) : "-";
}

std::string where_text(const std::string &cgroup_path)
{
    Workload w = workload_of(cgroup_path);
    return !w.container.empty() ? w.container : !w.unit.empty() ? w.unit : "-";
}

WideFields wide_fields(const RankedProcess &r, const std::string &cgroup_path)
{
    WideFields f;
    f.user = user_text(r.who, r.uid);
    f.where = where_text(cgroup_path);
    // A command line that was not read keeps the default "-"; one that was read but is empty shows
    // as "[comm]".
    if (r.who.cmdline_read)
        f.cmdline = r.who.cmdline.empty() ? std::string("[") + r.entry.comm + "]" : r.who.cmdline;
    return f;
}

std::string wide_text(const WideFields &f)
{
    return string_printf("  %-12s %-32s %s", cut_middle(f.user, 12).c_str(),
                         cut_middle(f.where, 32).c_str(), printable_text(f.cmdline).c_str());
}

std::string cut_middle(const std::string &text, size_t width)
{
    std::string shown = printable_text(text);
    if (shown.size() <= width)
        return shown;
    // With width 12, 9 bytes remain beside the dots: head 4, tail 5, the odd one going to the
    // tail. The subtraction is unsigned, so width must be at least 3.
    size_t head = (width - 3) / 2, tail = width - 3 - head;
    return shown.substr(0, head) + "..." + shown.substr(shown.size() - tail);
}

void fit_to_terminal(std::string &out, size_t from, int columns)
{
    if (columns <= 0)
        return;
    std::string fitted = out.substr(0, from);
    for (size_t at = from; at < out.size();) {
        size_t nl = out.find('\n', at);
        // A last line without a newline runs to the end of the text and gains one.
        if (nl == std::string::npos)
            nl = out.size();
        fitted += out.substr(at, std::min(nl - at, static_cast<size_t>(columns))) + "\n";
        at = nl + 1;
    }
    out = fitted;
}
