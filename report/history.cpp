// The history view; see history.h. Reading is read_history; everything
// after it is formatting of a HistoryView, so tests give it parsed fixtures.
#include "report/history.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unistd.h>

#include "base/text.h"
#include "ranking/badness.h"
#include "report/machine_output.h"
#include "report/wide_columns.h"

namespace {

// Negative is how a kill record marks a figure the log did not give. It prints as "?", and a real
// 0 stays "0".
std::string or_unknown(int64_t v) { return v < 0 ? "?" : std::to_string(v); }

std::string victim_text(const OomKill &k)
{
    return string_printf("%d %s uid %s", k.pid, printable_text(k.name).c_str(),
                         or_unknown(k.uid).c_str());
}

// The two figures are judged apart, so one may be unknown while the other shows, as in "? pt 12".
std::string rss_text(const OomKill &k)
{
    return or_unknown(resident_kb(k)) + " pt " + or_unknown(k.pgtables_kb);
}

std::string asked_by_text(const OomKill &k)
{
    std::string name = k.asked_by.empty() ? "?" : printable_text(k.asked_by);
    // A PID of 0 counts as unknown here, so the test is > 0; or_unknown would print the 0.
    return name + " " + (k.asked_by_pid > 0 ? std::to_string(k.asked_by_pid) : "?");
}

std::string group_text(const OomKill &k)
{
    if (k.group.empty())
        return "-";
    // The count follows even when it is 0, so a named group can read "/a +0".
    return printable_text(k.group) + " +" + std::to_string(k.group_killed);
}

// The header and the rows share this format, so a width changed here moves both. The widths are
// minimums: a long cgroup path is not cut but pushes the rest of its row to the right. A UTC stamp
// such as 2026-12-24T15:50:36Z fills its 20 characters exactly.
const char *const row_format = "%-20s %-9s %-24s %-28s %-18s %5s  %-22s %s\n";

// GROUP, the last column, cut to a column of its own when --wide's follow.
std::string last_columns(const std::string &group, const std::string &wide)
{
    return wide.empty() ? group : string_printf("%-24s", cut_middle(group, 24).c_str()) + wide;
}

// The --wide columns of a kill: the victim's user by its uid, the unit or
// container of its memory cgroup; its command line went with it.
std::string wide_kill_text(const OomKill &k, UserNames &users)
{
    WideFields f;
    ProcessIdentity who;
    who.user = user_name(users, k.uid);
    // Whether the name counts is decided by the uid alone: for a negative uid, whatever user_name
    // returned is marked as not known.
    who.user_known = k.uid >= 0;
    f.user = user_text(who, k.uid);
    f.where = where_text(k.task_memcg);
    return wide_text(f);
}

void append_row(std::string &out, const HistoryView &view, const OomKill &k,
                const std::string &wide)
{
    // The sign is part of the text, so 0 reads "+0". -1 is a legal adjustment, so a flag and not
    // the sign says whether it is known.
    std::string adj = k.adj_known ? string_printf("%+d", k.oom_score_adj) : "?";
    // The c_str() pointers belong to temporaries that live until the end of this statement, so the
    // call cannot be split without naming them first.
    out += string_printf(row_format, iso_utc(wall_usec_of(view, k.usec)).c_str(),
                         oom_kind_name(k.kind),
                         k.domain.empty() ? "-" : printable_text(k.domain).c_str(),
                         victim_text(k).c_str(), rss_text(k).c_str(), adj.c_str(),
                         asked_by_text(k).c_str(), last_columns(group_text(k), wide).c_str());
}

const char *verdict_word(ReplayVerdict v)
{
    return v == ReplayVerdict::same ? "same" : v == ReplayVerdict::differs ? "differs" : "none";
}

// The detail and replay lines of --why under one row.
void append_why(std::string &out, const OomKill &k, const ReplayTotals &totals)
{
    out += string_printf("    anon %s kB, file %s kB, shmem %s kB, page tables %s kB; %s%s\n",
                         or_unknown(k.anon_rss_kb).c_str(), or_unknown(k.file_rss_kb).c_str(),
                         or_unknown(k.shmem_rss_kb).c_str(), or_unknown(k.pgtables_kb).c_str(),
                         k.message.empty() ? "?" : printable_text(k.message).c_str(),
                         k.reaped ? "; reaped by oom_reaper" : "");
    // The replay is worked out anew for each row from the kill's own task dump; the view holds
    // only the totals it ranks with.
    Replay replay = replay_task_dump(k, totals);
    // Without a verdict only the reason is printed, and the candidate list is left out.
    if (replay.verdict == ReplayVerdict::none) {
        out += "    replay: none (" + replay.why + ")\n";
        return;
    }
    out += string_printf("    the kernel's first candidates, badness in pages of %lld (%s):\n",
                         static_cast<long long>(replay.total_pages), replay.total_from.c_str());
    size_t shown = std::min<size_t>(3, replay.ranked.size());
    for (size_t i = 0; i < shown; i++) {
        const ReplayCandidate &c = replay.ranked[i];
        // A dump row matches by its own PID or by its thread group's, so more than one row can
        // carry the mark.
        bool killed = c.row.pid == k.pid || c.row.tgid == k.pid;
        std::string badness = c.never ? "never" : std::to_string(c.badness);
        out += string_printf("      %-7d %-16s badness %-10s adj %+5d%s\n", c.row.pid,
                             printable_text(c.row.name).c_str(), badness.c_str(),
                             c.row.oom_score_adj, killed ? "  killed" : "");
    }
    out += string_printf("    replay: %s (%s)\n", verdict_word(replay.verdict), replay.why.c_str());
}

void append_last_lines(std::string &out, const HistoryView &view)
{
    const OomHistory &h = view.history;
    if (h.partial > 0)
        out += string_printf("%d partial OOM report(s) skipped: their beginning or kill line is "
                             "not in the log\n",
                             h.partial);
    if (view.lost > 0)
        out += string_printf("%d log records were overwritten while they were read\n", view.lost);
    // The text brings its own leading comma, so an unread counter (negative) leaves no stray
    // punctuation in either closing line below.
    std::string count = view.oom_kills_total < 0
                            ? ""
                            : string_printf(", %lld since boot (/proc/vmstat oom_kill)",
                                            static_cast<long long>(view.oom_kills_total));
    // A negative earliest stamp is taken as an empty log: there is no start time to print, so the
    // closing line ends here.
    if (h.earliest_usec < 0) {
        out += string_printf("the kernel log (%s) is empty%s\n", view.source.c_str(),
                             count.c_str());
        return;
    }
    // The number is of all kills parsed, not of the rows shown, so with -n 10 it can exceed the
    // table.
    out += string_printf("the kernel log (%s) goes back to %s: %zu OOM kill(s) in it%s\n",
                         view.source.c_str(), iso_utc(wall_usec_of(view, h.earliest_usec)).c_str(),
                         h.kills.size(), count.c_str());
}

} // namespace

std::string iso_utc(int64_t wall_usec)
{
    if (wall_usec < 0)
        return "?";
    // The division drops the fraction: 1999999 microseconds become second 1, 1970-01-01T00:00:01Z.
    time_t secs = static_cast<time_t>(wall_usec / 1000000);
    struct tm tm_utc;
    if (!gmtime_r(&secs, &tm_utc))
        return "?";
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm_utc);
    return buf;
}

int64_t wall_usec_of(const HistoryView &view, int64_t usec)
{
    // Log stamps count from boot: with boot_usec 1000000000, a stamp of 2500000 gives 1002500000.
    // An unknown stamp stays -1, which iso_utc prints as "?", instead of turning into a moment
    // just before boot.
    return usec < 0 ? -1 : view.boot_usec + usec;
}

// Only an unreadable log fails the run. The kill count and the memory totals are extras whose read
// errors are dropped.
bool read_history(const HistoryPlaces &places, HistoryView &view, std::string &error)
{
    // A view used before is emptied first, so nothing of an earlier read survives, even when this
    // one fails.
    view = HistoryView();
    KernelLog log;
    bool denied = false;
    std::string why;
    // The reports are taken as the records come: the log is never held whole.
    OomReportParse parse;
    // The lambda feeds `parse` by reference, so `parse` has to outlive the read below.
    auto each = [&parse](const LogRecord &r) { feed_oom_report(parse, r); };
    if (!read_kernel_log(places.log, log, why, denied, each)) {
        error = denied ? "killrank: error: --history: the kernel log may not be read by this "
                         "user (kernel.dmesg_restrict is set; it needs CAP_SYSLOG): " + why
                       : "killrank: error: --history: cannot read the kernel log: " + why;
        return false;
    }
    // This has to wait until the whole log has been fed, since it turns the parse state into the
    // finished history.
    view.history = finish_oom_reports(parse);
    view.source = log.source;
    view.lost = log.lost;
    view.boot_usec = places.boot_given ? places.boot_usec : boot_time_usec();
    std::string ignored; // no count is said as such
    read_vmstat_oom_kills(places.vmstat, view.oom_kills_total, ignored);
    long page = places.page_size > 0 ? places.page_size : sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure; 4096 then stands in, so the page size is positive in any
    // case.
    view.totals.page_size = page > 0 ? page : 4096;
    MemoryTotals mem;
    // Totals handed in win over meminfo. When neither source gives them, view.totals keeps its
    // initial page counts and the read still succeeds.
    if (places.totals) {
        view.totals.ram_pages = places.totals->ram_pages;
        view.totals.swap_pages = places.totals->swap_pages;
    } else if (read_memory_totals(places.meminfo, view.totals.page_size, mem, ignored)) {
        view.totals.ram_pages = mem.ram_pages;
        view.totals.swap_pages = mem.swap_pages;
    }
    return true;
}

std::string history_table(const HistoryView &view, int top, bool why, bool wide)
{
    std::string out = string_printf(row_format, "TIME", "KIND", "DOMAIN", "VICTIM",
                                    "RSS kB", "ADJ", "ASKED BY",
                                    last_columns("GROUP", wide ? wide_header : "").c_str());
    const std::vector<OomKill> &kills = view.history.kills;
    // The comparison is signed, so a `top` of 0 or less gives no rows, only the header and the
    // closing lines.
    long rows = std::min<long>(top, static_cast<long>(kills.size()));
    UserNames users;
    for (long i = 0; i < rows; i++) {
        // The kills are stored oldest first, so the index runs from the back: of 5 kills, row 0 is
        // kills[4].
        const OomKill &k = kills[kills.size() - 1 - static_cast<size_t>(i)];
        append_row(out, view, k, wide ? wide_kill_text(k, users) : "");
        if (why)
            append_why(out, k, view.totals);
    }
    append_last_lines(out, view);
    return out;
}

void report_history(ConsoleRun &run, const HistoryShape &shape, const HistoryPlaces &places)
{
    HistoryView view;
    std::string error;
    if (!read_history(places, view, error)) {
        run.err.push_back(error);
        run.exit_code = 1;
        return;
    }
    // `why` shapes the table alone; the JSON form carries the replay of each kill it lists
    // regardless.
    run.out += shape.json ? json_history(view, shape.top, shape.wide)
                          : history_table(view, shape.top, shape.why, shape.wide);
}

std::vector<LastOomKill> last_kill_per_domain(const HistoryView &view)
{
    std::vector<LastOomKill> out;
    for (const OomKill &k : view.history.kills) {
        // Without a stamp the wall time would be -1 microsecond, and the domain could get a time
        // just before 1970.
        if (k.usec < 0)
            continue;
        std::string domain = k.domain.empty() ? "-" : k.domain;
        double when = static_cast<double>(wall_usec_of(view, k.usec)) / 1e6;
        // The kind is part of the key because kills outside a cgroup share the domain "-": a
        // machine-wide kill and a cpuset kill stay two entries. Taking the later time on a match
        // means the result does not hang on the order of the log.
        auto same = [&](const LastOomKill &l) { return l.domain == domain && l.kind == k.kind; };
        auto at = std::find_if(out.begin(), out.end(), same);
        if (at == out.end())
            out.push_back({domain, k.kind, when});
        else
            at->timestamp_seconds = std::max(at->timestamp_seconds, when);
    }
    return out;
}

void history_help(std::string &out)
{
    out += "what already died:\n"
           "  --history              the OOM kills in the kernel log, newest first (with -n, "
           "--why, --json)\n";
}
