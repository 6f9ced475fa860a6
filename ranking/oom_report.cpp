// The OOM report parser and the replay of its task dump; see oom_report.h.
// parse_oom_reports walks the records once with a small state (OomReportParse,
// fed one record at a time by feed_oom_report): the report
// being read (from "invoked oom-killer" to its kill line), and the kill the
// group and reaper lines that follow belong to. Only the kernel's own
// records count: user space may write anything to /dev/kmsg.
#include "ranking/oom_report.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ranking/badness.h"
#include "ranking/memcg.h"

namespace {

bool starts_with_text(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// Digits (with an optional '-') at s[pos]; pos moves past them. False
// without a digit or on overflow.
bool take_int(const std::string &s, size_t &pos, int64_t &v)
{
    size_t p = pos;
    bool negative = p < s.size() && s[p] == '-';
    if (negative)
        p++;
    size_t start = p;
    int64_t value = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        if (value > (INT64_MAX - 9) / 10)
            return false;
        value = value * 10 + (s[p] - '0');
        p++;
    }
    if (p == start)
        return false;
    v = negative ? -value : value;
    pos = p;
    return true;
}

bool take_int32(const std::string &s, size_t &pos, int32_t &v)
{
    int64_t wide = 0;
    size_t p = pos;
    if (!take_int(s, p, wide) || wide < INT32_MIN || wide > INT32_MAX)
        return false;
    v = static_cast<int32_t>(wide);
    pos = p;
    return true;
}

bool take_literal(const std::string &s, size_t &pos, const char *lit)
{
    size_t n = strlen(lit);
    if (s.compare(pos, n, lit) != 0)
        return false;
    pos += n;
    return true;
}

// The number after `key` in `s` (searching from `from`), followed by "kB"
// when `kb`. -1 when the key is absent or malformed.
int64_t number_after(const std::string &s, const char *key, size_t from, bool kb)
{
    size_t at = s.find(key, from);
    if (at == std::string::npos)
        return -1;
    size_t pos = at + strlen(key);
    int64_t v = 0;
    if (!take_int(s, pos, v) || v < 0)
        return -1;
    if (kb && s.compare(pos, 2, "kB") != 0)
        return -1;
    return v;
}

// The kernel prints an unlimited memory cgroup as PAGE_COUNTER_MAX pages in kB,
// about 2^53; anything near that is no limit.
int64_t limit_or_none(int64_t kb) { return kb < 0 || kb >= (int64_t(1) << 50) ? -1 : kb; }

// "Killed process N (name) total-vm:...kB, anon-rss:...". The name ends at
// the last ") total-vm:" since a name may hold those bytes too.
bool parse_kill_line(const std::string &text, OomKill &k)
{
    size_t at = text.find("Killed process ");
    if (at == std::string::npos)
        return false;
    if (at > 0) {
        if (at < 2 || text.compare(at - 2, 2, ": ") != 0)
            return false;
        k.message = text.substr(0, at - 2);
    }
    size_t pos = at + strlen("Killed process ");
    // "%d" of a pid: no sign, no leading zero.
    if (pos >= text.size() || text[pos] < '1' || text[pos] > '9')
        return false;
    if (!take_int32(text, pos, k.pid) || k.pid <= 0 || !take_literal(text, pos, " ("))
        return false;
    size_t close = text.rfind(") total-vm:");
    if (close == std::string::npos || close < pos)
        return false;
    k.name = text.substr(pos, close - pos);
    size_t tail = close + 1;
    k.total_vm_kb = number_after(text, " total-vm:", tail, true);
    k.anon_rss_kb = number_after(text, ", anon-rss:", tail, true);
    k.file_rss_kb = number_after(text, ", file-rss:", tail, true);
    if (k.total_vm_kb < 0 || k.anon_rss_kb < 0 || k.file_rss_kb < 0)
        return false; // cut short
    k.shmem_rss_kb = number_after(text, ", shmem-rss:", tail, true);
    // "UID:%u" since 5.3 (briefly "UID %d").
    int64_t uid = number_after(text, ", UID:", tail, false);
    if (uid < 0)
        uid = number_after(text, ", UID ", tail, false);
    if (uid >= 0)
        k.uid = uid;
    k.pgtables_kb = number_after(text, " pgtables:", tail, true);
    size_t adj_at = text.find(" oom_score_adj:", tail);
    if (adj_at != std::string::npos) {
        size_t p = adj_at + strlen(" oom_score_adj:");
        if (take_int32(text, p, k.oom_score_adj))
            k.adj_known = true;
    }
    return true;
}

// "X invoked oom-killer: gfp_mask=..., [nodemask=..., ]order=N, oom_score_adj=N".
bool parse_invoked_line(const std::string &text, OomKill &k)
{
    const char *marker = " invoked oom-killer: ";
    size_t at = text.rfind(marker);
    if (at == std::string::npos)
        return false;
    k.asked_by = text.substr(0, at);
    size_t rest = at + strlen(marker);
    size_t gfp = text.find("gfp_mask=", rest);
    if (gfp != std::string::npos) {
        size_t end = text.find(", ", gfp);
        k.gfp_mask = text.substr(gfp + 9, end == std::string::npos ? std::string::npos : end - gfp - 9);
    }
    size_t order_at = text.find(", order=", rest);
    if (order_at != std::string::npos) {
        size_t p = order_at + 8;
        int32_t order = -1;
        if (take_int32(text, p, order))
            k.order = order;
    }
    size_t adj_at = text.find(", oom_score_adj=", rest);
    if (adj_at != std::string::npos) {
        size_t p = adj_at + 16;
        take_int32(text, p, k.asked_by_adj);
    }
    return true;
}

// The summary line, whole: "oom-kill:constraint=C,nodemask=...,cpuset=...,
// mems_allowed=...,oom_memcg=P|global_oom[,task_memcg=P],task=N,pid=N,uid=N".
// Paths and names may hold commas, so the fixed tail is read from the end.
bool summary_complete(const std::string &line)
{
    size_t at = line.rfind(",uid=");
    if (at == std::string::npos)
        return false;
    size_t p = at + 5;
    int64_t uid = 0;
    return take_int(line, p, uid) && p == line.size();
}

void apply_summary(const std::string &line, OomKill &k)
{
    size_t pos = strlen("oom-kill:constraint=");
    size_t comma = line.find(',', pos);
    std::string constraint = line.substr(pos, comma == std::string::npos ? std::string::npos
                                                                        : comma - pos);
    if (constraint == "CONSTRAINT_NONE")
        k.kind = OomKind::machine;
    else if (constraint == "CONSTRAINT_MEMCG")
        k.kind = OomKind::memcg;
    else if (constraint == "CONSTRAINT_CPUSET")
        k.kind = OomKind::cpuset;
    else if (constraint == "CONSTRAINT_MEMORY_POLICY")
        k.kind = OomKind::mempolicy;
    size_t uid_at = line.rfind(",uid=");
    size_t pid_at = line.rfind(",pid=", uid_at);
    size_t task_at = pid_at == std::string::npos ? std::string::npos : line.rfind(",task=", pid_at);
    if (uid_at == std::string::npos || pid_at == std::string::npos || task_at == std::string::npos)
        return;
    size_t p = uid_at + 5;
    int64_t uid = -1;
    if (take_int(line, p, uid) && k.uid < 0)
        k.uid = uid;
    p = pid_at + 5;
    int32_t chosen = 0;
    if (take_int32(line, p, chosen) && chosen > 0)
        k.chosen_pid = chosen;
    size_t memcg_at = line.find(",oom_memcg=");
    size_t task_memcg_at = line.rfind(",task_memcg=", task_at);
    if (memcg_at != std::string::npos && memcg_at < task_at) {
        size_t from = memcg_at + strlen(",oom_memcg=");
        size_t to = task_memcg_at != std::string::npos && task_memcg_at > memcg_at ? task_memcg_at
                                                                                   : task_at;
        k.domain = line.substr(from, to - from);
    }
    if (task_memcg_at != std::string::npos && (memcg_at == std::string::npos || task_memcg_at > memcg_at)) {
        size_t from = task_memcg_at + strlen(",task_memcg=");
        k.task_memcg = line.substr(from, task_at - from);
    }
}

// The column names of a task dump header: "[  pid  ]   uid  tgid total_vm ..."
std::vector<std::string> dump_columns(const std::string &text)
{
    std::vector<std::string> cols;
    size_t close = text.find(']');
    if (close == std::string::npos)
        return cols;
    size_t pos = close + 1;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ')
            pos++;
        size_t end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        if (end > pos)
            cols.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return cols;
}

bool is_dump_header(const std::string &text)
{
    return (starts_with_text(text, "[  pid  ]") || starts_with_text(text, "[ pid ]")) &&
           text.find(" name") != std::string::npos;
}

// "[%7d] %5d %5d %8lu ..." with the columns of the header; the last is the
// name, after exactly one space.
bool parse_dump_row(const std::string &text, const std::vector<std::string> &cols,
                    TaskDumpRow &row)
{
    size_t pos = 1;
    while (pos < text.size() && text[pos] == ' ')
        pos++;
    if (!take_int32(text, pos, row.pid) || !take_literal(text, pos, "]"))
        return false;
    if (cols.empty() || cols.back() != "name")
        return false;
    int64_t nr_ptes = -1, nr_pmds = -1;
    for (size_t c = 0; c + 1 < cols.size(); c++) {
        if (pos >= text.size() || text[pos] != ' ')
            return false;
        while (pos < text.size() && text[pos] == ' ')
            pos++;
        int64_t v = 0;
        if (!take_int(text, pos, v))
            return false;
        const std::string &name = cols[c];
        if (name == "uid")
            row.uid = v;
        else if (name == "tgid")
            row.tgid = static_cast<int32_t>(v);
        else if (name == "total_vm")
            row.total_vm = v;
        else if (name == "rss")
            row.rss = v;
        else if (name == "pgtables_bytes")
            row.pgtables_bytes = v;
        else if (name == "nr_ptes")
            nr_ptes = v;
        else if (name == "nr_pmds")
            nr_pmds = v;
        else if (name == "swapents")
            row.swapents = v;
        else if (name == "oom_score_adj") {
            if (v < -1000 || v > 1000)
                return false;
            row.oom_score_adj = static_cast<int32_t>(v);
        }
    }
    if (pos >= text.size() || text[pos] != ' ')
        return false;
    row.name = text.substr(pos + 1);
    if (nr_ptes >= 0)
        row.pgtable_pages = nr_ptes + std::max<int64_t>(nr_pmds, 0);
    return row.rss >= 0;
}

// "memory: usage %llukB, limit %llukB, failcnt %lu" and its swap lines.
bool parse_limit_line(const std::string &text, OomKill &k)
{
    int64_t *field = nullptr;
    if (starts_with_text(text, "memory: usage "))
        field = &k.limit_kb;
    else if (starts_with_text(text, "memory+swap: usage "))
        field = &k.memsw_limit_kb;
    else if (starts_with_text(text, "swap: usage "))
        field = &k.swap_limit_kb;
    else
        return false;
    *field = limit_or_none(number_after(text, ", limit ", 0, true));
    return true;
}

// "Task in A killed as a result of limit of B" (memory cgroup OOMs before 4.19).
bool parse_task_in_line(const std::string &text, OomKill &k)
{
    const char *mid = " killed as a result of limit of ";
    if (!starts_with_text(text, "Task in "))
        return false;
    size_t at = text.rfind(mid);
    if (at == std::string::npos || at < 8)
        return false;
    k.task_memcg = text.substr(8, at - 8);
    k.domain = text.substr(at + strlen(mid));
    k.kind = OomKind::memcg;
    return true;
}

// "...: Kill process N (name) score S or sacrifice child" (before 5.0).
bool parse_score_line(const std::string &text, OomKill &k)
{
    size_t at = text.find("Kill process ");
    size_t score_at = text.rfind(") score ");
    if (at == std::string::npos || score_at == std::string::npos || score_at < at ||
        text.find(" or sacrifice child", score_at) == std::string::npos)
        return false;
    size_t p = at + strlen("Kill process ");
    int32_t chosen = 0;
    if (take_int32(text, p, chosen) && chosen > 0)
        k.chosen_pid = chosen;
    p = score_at + 8;
    int64_t score = -1;
    if (take_int(text, p, score))
        k.score = score;
    if (at >= 2 && text.compare(at - 2, 2, ": ") == 0)
        k.message = text.substr(0, at - 2);
    return true;
}

using ParseState = OomReportParse;

void close_report(ParseState &st, bool cut)
{
    if (st.open && cut)
        st.out.partial++;
    st.open = false;
    st.summary_open = false;
    st.in_dump = false;
}

void finish_summary(ParseState &st)
{
    if (!st.summary.empty())
        apply_summary(st.summary, st.report);
    st.summary.clear();
    st.summary_open = false;
}

// The kernel's ratelimit of report heads: ten in five seconds.
const int64_t head_ratelimit_usec = 5000000;

void on_headless_kill(ParseState &st, OomKill &&k, const LogRecord &r)
{
    // A process dies once: its kill line again at once is the same death.
    if (st.last_kill >= 0) {
        const OomKill &before = st.out.kills[static_cast<size_t>(st.last_kill)];
        if (before.pid == k.pid && before.name == k.name &&
            (r.usec < 0 || before.usec < 0 || r.usec - before.usec <= head_ratelimit_usec))
            return;
    }
    k.seq = r.seq;
    k.usec = r.usec;
    k.headless = true;
    // The message is all there is of the constraint: a cgroup's limit, or
    // one that is not a cgroup's. The domain that ran out is not said.
    if (starts_with_text(k.message, "Memory cgroup out of memory"))
        k.kind = OomKind::memcg;
    else if (starts_with_text(k.message, "Out of memory"))
        k.kind = OomKind::machine;
    st.out.kills.push_back(std::move(k));
    st.last_kill = static_cast<long>(st.out.kills.size()) - 1;
    st.group_open = false;
}

void on_kill_line(ParseState &st, OomKill &&k, const LogRecord &r)
{
    if (st.open) {
        if (st.summary_open)
            finish_summary(st);
        OomKill kill = std::move(st.report);
        std::string message = k.message;
        // The kill line's own figures replace what the report said of it.
        kill.seq = r.seq;
        kill.usec = r.usec;
        kill.pid = k.pid;
        kill.name = k.name;
        if (k.uid >= 0)
            kill.uid = k.uid;
        kill.total_vm_kb = k.total_vm_kb;
        kill.anon_rss_kb = k.anon_rss_kb;
        kill.file_rss_kb = k.file_rss_kb;
        kill.shmem_rss_kb = k.shmem_rss_kb;
        kill.pgtables_kb = k.pgtables_kb;
        kill.adj_known = k.adj_known;
        kill.oom_score_adj = k.oom_score_adj;
        if (!message.empty())
            kill.message = message;
        if (kill.kind == OomKind::unknown && starts_with_text(kill.message, "Memory cgroup out of memory"))
            kill.kind = OomKind::memcg;
        else if (kill.kind == OomKind::unknown && st.no_nodemask && st.cpuset_root &&
                 starts_with_text(kill.message, "Out of memory"))
            kill.kind = OomKind::machine; // no mempolicy nodemask, the root cpuset: nothing narrower
        if (kill.kind == OomKind::memcg && kill.domain.empty())
            kill.domain = st.stats_memcg;
        for (const TaskDumpRow &row : kill.tasks) {
            if (row.pid != kill.pid && row.tgid != kill.pid)
                continue;
            if (!kill.adj_known) {
                kill.oom_score_adj = row.oom_score_adj;
                kill.adj_known = true;
            }
            if (kill.uid < 0)
                kill.uid = row.uid;
            break;
        }
        st.out.kills.push_back(std::move(kill));
        st.last_kill = static_cast<long>(st.out.kills.size()) - 1;
        st.group_open = false;
        st.open = false;
        st.in_dump = false;
        return;
    }
    // The group's kills follow its line at once; a kill line much later is
    // another OOM's, whose report is missing.
    const int64_t group_window_usec = 1000000;
    if (st.group_open && st.last_kill >= 0 &&
        (r.usec < 0 || st.group_usec < 0 || r.usec - st.group_usec <= group_window_usec)) {
        // The group's walk meets the victim again while it still has its memory.
        OomKill &victim = st.out.kills[static_cast<size_t>(st.last_kill)];
        if (k.pid != victim.pid)
            victim.group_killed++;
        return;
    }
    // A kill line without its report: the head was rate-limited (or has
    // left the ring buffer). The process died all the same; it is listed
    // with what its own line tells.
    on_headless_kill(st, std::move(k), r);
}

void on_reaper_line(ParseState &st, const std::string &text)
{
    size_t pos = strlen("oom_reaper: reaped process ");
    int32_t pid = 0;
    if (!take_int32(text, pos, pid))
        return;
    for (size_t i = st.out.kills.size(); i-- > 0;) {
        if (st.out.kills[i].pid == pid) {
            st.out.kills[i].reaped = true;
            return;
        }
    }
}

void on_record(ParseState &st, const LogRecord &r)
{
    const std::string &text = r.text;
    // The summary arrives in pr_cont fragments; another CPU's message may
    // come between them (and 4.19 printed ",oom_memcg=" as a new record).
    // A fragment is a ",key=value" piece, or the value (a cgroup path, which
    // begins with '/') of a key the summary has just begun.
    if (st.open && st.summary_open) {
        bool value_due = !st.summary.empty() && st.summary.back() == '=';
        if (r.continuation || starts_with_text(text, ",") ||
            (value_due && starts_with_text(text, "/"))) {
            st.summary += text;
            if (summary_complete(st.summary))
                finish_summary(st);
            return;
        }
    }
    if (text.find(" invoked oom-killer: ") != std::string::npos) {
        OomKill k;
        if (!parse_invoked_line(text, k))
            return;
        close_report(st, true);
        st.open = true;
        st.report = std::move(k);
        st.columns.clear();
        st.stats_memcg.clear();
        st.cpuset_root = false;
        st.last_kill = -1;
        st.group_open = false;
        return;
    }
    OomKill line;
    if (text.find("Killed process ") != std::string::npos && parse_kill_line(text, line)) {
        on_kill_line(st, std::move(line), r);
        return;
    }
    if (starts_with_text(text, "oom_reaper: reaped process ")) {
        on_reaper_line(st, text);
        return;
    }
    const char *group_tail = " are going to be killed due to memory.oom.group set";
    if (starts_with_text(text, "Tasks in ") && text.size() >= 9 + strlen(group_tail) &&
        text.compare(text.size() - strlen(group_tail), std::string::npos, group_tail) == 0) {
        if (st.last_kill >= 0 && !st.open) {
            st.out.kills[static_cast<size_t>(st.last_kill)].group =
                text.substr(9, text.size() - 9 - strlen(group_tail));
            st.group_open = true;
            st.group_usec = r.usec;
        }
        return;
    }
    if (!st.open)
        return;
    OomKill &k = st.report;
    if (starts_with_text(text, "oom-kill:constraint=")) {
        st.summary = text;
        st.summary_open = true;
        if (summary_complete(st.summary))
            finish_summary(st);
        return;
    }
    if (starts_with_text(text, "Out of memory and no killable processes")) {
        close_report(st, false);
        return;
    }
    if (is_dump_header(text)) {
        st.columns = dump_columns(text);
        st.in_dump = true;
        k.dump_seen = true;
        return;
    }
    if (st.in_dump && starts_with_text(text, "[")) {
        TaskDumpRow row;
        if (parse_dump_row(text, st.columns, row))
            k.tasks.push_back(std::move(row));
        return;
    }
    if (k.asked_by_pid < 0 && starts_with_text(text, "CPU: ")) {
        size_t at = text.find(" PID: ");
        size_t p = at == std::string::npos ? 0 : at + 6;
        int32_t pid = -1;
        if (at != std::string::npos && take_int32(text, p, pid) && pid > 0)
            k.asked_by_pid = pid;
        return;
    }
    if (parse_limit_line(text, k) || parse_task_in_line(text, k) || parse_score_line(text, k))
        return;
    // "Memory cgroup stats for /path:" names the cgroup that ran out, for
    // when the summary's own words did not all reach the log.
    const char *stats = "Memory cgroup stats for ";
    if (starts_with_text(text, stats) && text.size() > strlen(stats) + 1 && text.back() == ':') {
        st.stats_memcg = text.substr(strlen(stats), text.size() - strlen(stats) - 1);
        return;
    }
    // Older headers: "nodemask=(null)" in the invoked line, "X cpuset=/ mems_allowed=0".
    size_t cpuset_at = text.rfind(" cpuset=");
    if (cpuset_at != std::string::npos && text.find(" mems_allowed=", cpuset_at) != std::string::npos)
        st.cpuset_root = text.compare(cpuset_at + 8, 2, "/ ") == 0;
}

} // namespace

const char *oom_kind_name(OomKind kind)
{
    switch (kind) {
    case OomKind::machine:
        return "machine";
    case OomKind::memcg:
        return "memcg";
    case OomKind::cpuset:
        return "cpuset";
    case OomKind::mempolicy:
        return "mempolicy";
    case OomKind::unknown:
        break;
    }
    return "?";
}

void feed_oom_report(OomReportParse &st, const LogRecord &r)
{
    if (st.out.earliest_usec < 0 && r.usec >= 0)
        st.out.earliest_usec = r.usec;
    if (r.facility > 0)
        return; // written from user space
    bool was_open = st.open;
    on_record(st, r);
    if (st.open && !was_open)
        st.no_nodemask = r.text.find("nodemask=(null)") != std::string::npos ||
                         r.text.find("nodemask=") == std::string::npos;
}

OomHistory finish_oom_reports(OomReportParse &st)
{
    close_report(st, true);
    return std::move(st.out);
}

OomHistory parse_oom_reports(const std::vector<LogRecord> &records)
{
    OomReportParse st;
    for (const LogRecord &r : records)
        feed_oom_report(st, r);
    return finish_oom_reports(st);
}

int64_t resident_kb(const OomKill &kill)
{
    if (kill.anon_rss_kb < 0 && kill.file_rss_kb < 0 && kill.shmem_rss_kb < 0)
        return -1;
    return std::max<int64_t>(kill.anon_rss_kb, 0) + std::max<int64_t>(kill.file_rss_kb, 0) +
           std::max<int64_t>(kill.shmem_rss_kb, 0);
}

namespace {

// The total the kernel ranked with: a cgroup's limit (and the swap it may
// use), or the machine's RAM and swap.
void replay_total(const OomKill &kill, const ReplayTotals &totals, Replay &out)
{
    if (kill.kind == OomKind::memcg && kill.limit_kb >= 0) {
        MemcgInfo cg;
        cg.limited = true;
        cg.limit_bytes = kill.limit_kb * 1024;
        bool v1 = kill.memsw_limit_kb >= 0 || kill.swap_limit_kb < 0;
        int64_t swap_kb = v1 ? kill.memsw_limit_kb : kill.swap_limit_kb;
        cg.swap_limit_bytes = swap_kb >= 0 ? swap_kb * 1024 : -1;
        out.total_pages = memcg_total_pages(cg, v1 ? CgroupVersion::v1 : CgroupVersion::v2,
                                            totals.swap_pages, totals.page_size);
        out.total_from = "the cgroup's limit";
        return;
    }
    out.total_pages = totals.ram_pages + totals.swap_pages;
    out.total_from = "RAM + swap of this machine";
}

} // namespace

namespace {

// kB of a task dump's page count. No machine has 2^50 pages; a larger
// figure comes only from a damaged or forged log and is held there, so that
// the badness's sums stay in range.
int64_t dump_pages_kb(int64_t pages, long page_size)
{
    const int64_t most_pages = int64_t(1) << 50;
    return std::min(pages, most_pages) * (page_size / 1024);
}

} // namespace

Replay replay_task_dump(const OomKill &kill, const ReplayTotals &totals)
{
    Replay out;
    if (kill.headless) {
        out.why = "only the kill line is in the log (its report's head was rate-limited or is gone)";
        return out;
    }
    if (kill.tasks.empty()) {
        out.why = kill.dump_seen ? "the task dump lists no task"
                                 : "no task dump in the report (vm.oom_dump_tasks is off)";
        return out;
    }
    replay_total(kill, totals, out);
    long page = totals.page_size > 0 ? totals.page_size : 4096;
    for (const TaskDumpRow &row : kill.tasks) {
        ReplayCandidate c;
        c.row = row;
        BadnessInput in;
        in.pid = row.pid;
        in.oom_score_adj = row.oom_score_adj;
        in.page_size = page;
        in.initial_pid_namespace = false; // the dump lists no task the kernel never picks but these
        in.memory.state = 'R';
        in.memory.rss_kb = dump_pages_kb(row.rss, page);
        in.memory.swap_kb = dump_pages_kb(std::max<int64_t>(row.swapents, 0), page);
        // Page tables in whole pages, as the kernel divides them.
        int64_t pt_pages = row.pgtable_pages >= 0 ? row.pgtable_pages
                                                  : std::max<int64_t>(row.pgtables_bytes, 0) / page;
        in.memory.pte_kb = dump_pages_kb(pt_pages, page);
        Badness b = oom_badness(in, out.total_pages);
        c.never = b.never != NeverPicked::none;
        c.badness = b.points;
        out.ranked.push_back(std::move(c));
    }
    // Highest first; equal badness: later in the walk first, as the kernel
    // replaces its choice on a tie. stable_sort over the reversed walk.
    std::reverse(out.ranked.begin(), out.ranked.end());
    std::stable_sort(out.ranked.begin(), out.ranked.end(),
                     [](const ReplayCandidate &a, const ReplayCandidate &b) {
                         if (a.never != b.never)
                             return !a.never;
                         return a.badness > b.badness;
                     });
    const ReplayCandidate &first = out.ranked.front();
    auto is_victim = [&](const TaskDumpRow &row) {
        return row.pid == kill.pid || row.tgid == kill.pid;
    };
    auto victim = std::find_if(out.ranked.begin(), out.ranked.end(),
                               [&](const ReplayCandidate &c) { return is_victim(c.row); });
    if (first.never) {
        out.verdict = ReplayVerdict::differs;
        out.why = "every task in the dump has oom_score_adj -1000";
    } else if (victim == out.ranked.end()) {
        out.verdict = ReplayVerdict::differs;
        out.why = "the killed process is not in the task dump";
    } else if (victim->never) {
        out.verdict = ReplayVerdict::differs;
        out.why = "the killed process has oom_score_adj -1000, which killrank's rule never picks";
    } else if (kill.chosen_pid > 0 && kill.chosen_pid != kill.pid &&
               victim->row.tgid != kill.chosen_pid && // not its own thread (a leader that exited)
               (first.row.pid == kill.chosen_pid || first.row.tgid == kill.chosen_pid)) {
        out.verdict = ReplayVerdict::differs;
        out.why = "killrank's rule picks pid " + std::to_string(kill.chosen_pid) +
                  " as the kernel did, but the kernel killed its child " +
                  std::to_string(kill.pid) + " in its place (kernels before 5.0)";
    } else if (victim->badness == first.badness) {
        out.verdict = ReplayVerdict::same;
        long ties = std::count_if(out.ranked.begin(), out.ranked.end(),
                                  [&](const ReplayCandidate &c) {
                                      return !c.never && c.badness == first.badness;
                                  });
        out.why = ties > 1 ? "the killed process shares the highest badness with " +
                                 std::to_string(ties - 1) + " other task(s)"
                           : "the killed process has the highest badness";
    } else {
        out.verdict = ReplayVerdict::differs;
        out.why = "killrank's rule picks pid " + std::to_string(first.row.pid) + " (badness " +
                  std::to_string(first.badness) + ") over the killed process (badness " +
                  std::to_string(victim->badness) + ")";
    }
    return out;
}
