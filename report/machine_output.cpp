// JSON and Prometheus forms of a ranking; see machine_output.h. Figures the
// scan could not read (-1 in the records) are JSON null and have no
// Prometheus sample, so "unknown" never passes for zero.
#include "report/machine_output.h"

#include <cmath>
#include <cstdint>

#include "base/utf8_text.h"
#include "ranking/process_scan.h"

namespace {

// Each row sits at the index of its enum value, because metric_family looks it up by position. A
// new metric needs its enumerator and its row at the same place; families_well_formed stops the
// build when they drift apart.
constexpr MetricFamily families[] = {
    {Metric::process_oom_score, "killrank_process_oom_score", PromType::gauge,
     "oom_score of one of the top processes as the kernel reports it (0..1000, 0..2000 since "
     "Linux 5.9)."},
    {Metric::process_oom_score_adj, "killrank_process_oom_score_adj", PromType::gauge,
     "oom_score_adj of one of the top processes (-1000..1000)."},
    {Metric::process_badness_ratio, "killrank_process_badness_ratio", PromType::gauge,
     "The kernel's badness of one of the top processes (resident, swapped and page-table pages "
     "plus the adjustment's pages) as a share of the total it is ranked against; 0 when the "
     "kernel never picks it."},
    {Metric::process_resident_memory_bytes, "killrank_process_resident_memory_bytes",
     PromType::gauge, "Resident memory (VmRSS) of one of the top processes in bytes."},
    {Metric::process_predicted_oom_score, "killrank_process_predicted_oom_score", PromType::gauge,
     "oom_score of one of the top processes by the kernel's formula against the total it is "
     "ranked against (a cgroup's with --cgroup), on the scale the kernel reports."},
    {Metric::process_rank, "killrank_process_rank", PromType::gauge,
     "Place of one of the top processes in the order the OOM killer would pick them (1 dies "
     "first)."},
    {Metric::cgroup_memory_usage_bytes, "killrank_cgroup_memory_usage_bytes", PromType::gauge,
     "Memory usage of a memory cgroup with a limit, in bytes."},
    {Metric::cgroup_memory_limit_bytes, "killrank_cgroup_memory_limit_bytes", PromType::gauge,
     "Memory limit of a memory cgroup, in bytes."},
    {Metric::cgroup_memory_usage_ratio, "killrank_cgroup_memory_usage_ratio", PromType::gauge,
     "Memory usage of a memory cgroup as a share of its limit (1 = at the limit)."},
    {Metric::cgroup_oom_kills_total, "killrank_cgroup_oom_kills_total", PromType::counter,
     "Processes the OOM killer has killed in a memory cgroup so far: on v2 memory.events "
     "oom_kill, which counts kills in the cgroup and its descendants, each process of a group "
     "kill once; on v1 memory.oom_control oom_kill, counted in the victim's own cgroup, not in "
     "the one that ran out."},
    {Metric::cgroup_memory_failcnt_total, "killrank_cgroup_memory_failcnt_total",
     PromType::counter,
     "Times a v1 memory cgroup's usage hit its limit (memory.failcnt; counted in the cgroup "
     "that ran out)."},
    {Metric::cgroup_under_oom, "killrank_cgroup_under_oom", PromType::gauge,
     "1 while a v1 memory cgroup is in an OOM (under_oom of memory.oom_control), else 0."},
    {Metric::oom_group_kill, "killrank_oom_group_kill", PromType::gauge,
     "1 for the cgroup whose memory.oom.group makes the kernel kill all its processes (but "
     "for those at adj -1000) with the ranking's first pickable process."},
    {Metric::scan_processes, "killrank_scan_processes", PromType::gauge,
     "Processes met by the scan."},
    {Metric::scan_unreadable_processes, "killrank_scan_unreadable_processes", PromType::gauge,
     "Processes whose /proc files the scan was refused (hidepid, permissions)."},
    {Metric::scan_vanished_processes, "killrank_scan_vanished_processes", PromType::gauge,
     "Processes that exited while the scan read them (left out of every other figure)."},
    {Metric::scan_duration_seconds, "killrank_scan_duration_seconds", PromType::gauge,
     "Wall time the scans behind this file took, in seconds."},
    {Metric::oom_kill_allocating_task, "killrank_oom_kill_allocating_task", PromType::gauge,
     "vm.oom_kill_allocating_task: when not 0 a machine-wide OOM kills the task that asked "
     "for memory, whatever the ranking."},
    {Metric::panic_on_oom, "killrank_panic_on_oom", PromType::gauge,
     "vm.panic_on_oom: 1 a machine-wide OOM panics the machine instead of killing, 2 every "
     "OOM does, 0 none."},
    {Metric::oom_kills_total, "killrank_oom_kills_total", PromType::counter,
     "Processes the OOM killer has killed since boot, machine-wide and in every cgroup "
     "(/proc/vmstat oom_kill)."},
    {Metric::last_oom_kill_timestamp_seconds, "killrank_last_oom_kill_timestamp_seconds",
     PromType::gauge,
     "Wall-clock time of the newest OOM kill in the kernel log for each domain: the memory "
     "cgroup that ran out, or - with its kind (machine, cpuset, mempolicy)."},
};

// When `s` is the shorter one, its closing NUL differs from the prefix's character and the loop
// returns before reading past it: "kill" against "killrank_" stops at index 4.
constexpr bool has_prefix(const char *s, const char *prefix)
{
    for (; *prefix; s++, prefix++)
        if (*s != *prefix)
            return false;
    return true;
}

constexpr bool ends_with_total(const char *s)
{
    const char *end = s;
    while (*end)
        end++;
    // The length test comes first, so end - 6 cannot point before the start of a short name.
    // "a_total" has 7 characters and is compared from index 1; "total" has 5 and fails at once.
    return end - s >= 6 && has_prefix(end - 6, "_total");
}

// Every family in enum order, a valid name with the killrank_ prefix, and
// "_total" exactly on the counters, as Prometheus' naming rules ask.
constexpr bool families_well_formed()
{
    // The loop below sees only rows that exist, so a row missing at the end of the table is caught
    // by this count.
    if (sizeof families / sizeof families[0] != static_cast<size_t>(Metric::count))
        return false;
    for (size_t i = 0; i < sizeof families / sizeof families[0]; i++) {
        const MetricFamily &f = families[i];
        // The last test works both ways: a counter without "_total" fails, and so does a gauge
        // that has it.
        if (static_cast<size_t>(f.metric) != i || !prom_valid_name(f.name) ||
            !has_prefix(f.name, "killrank_") ||
            ends_with_total(f.name) != (f.type == PromType::counter))
            return false;
    }
    return true;
}
static_assert(families_well_formed(), "metric families: order, names and counter suffixes");

// ---- JSON values ----

std::string jnum(int64_t v) { return std::to_string(v); }

// -1 is how the records say "not read".
std::string jnum_known(int64_t v) { return v < 0 ? "null" : std::to_string(v); }

// JSON has no NaN or infinity. Unknown ratios arrive here as NaN from usage_ratio and leave as
// null.
std::string jreal(double v) { return std::isfinite(v) ? prom_number(v) : "null"; }

std::string jtext(const std::string &s) { return json_string(s); }

// For fields where an empty string means "none" or "not read". Where an empty text is a real
// value, such as a command line that was read, jtext is used and gives "".
std::string jtext_or_null(const std::string &s) { return s.empty() ? "null" : json_string(s); }

// {"key":value,...} from pairs whose values are already JSON.
struct JsonObject {
    // The text starts with its opening brace, so a size above 1 tells add that a member is already
    // there and a comma is due.
    std::string text = "{";
    // The key goes in unescaped, so it has to be a plain literal without quotes or backslashes,
    // and repeated keys are not noticed. Returning the object allows chaining: add("a", "1") and
    // then add("b", "null") leave {"a":1,"b":null with the brace still open.
    JsonObject &add(const char *key, const std::string &value)
    {
        if (text.size() > 1)
            text += ',';
        text += '"';
        text += key;
        text += "\":";
        text += value;
        return *this;
    }
    // The brace goes on a copy and the stored text stays open. That is why helpers can hand back a
    // JsonObject and their callers can go on adding keys.
    std::string done() const { return text + "}"; }
};

// The items have to be finished JSON values, since they are joined without quoting or escaping. No
// items give [].
std::string json_array(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); i++)
        out += (i ? "," : "") + items[i];
    return out + "]";
}

const char *scale_name(ScoreScale s) { return s == ScoreScale::doubled ? "doubled" : "classic"; }

// "unit" and "container" of a cgroup path, null where it shows none.
void add_workload(JsonObject &o, const std::string &cgroup_path)
{
    // Both keys are written in either case, so a reader of the JSON can count on them being there.
    Workload w = workload_of(cgroup_path);
    o.add("unit", jtext_or_null(w.unit)).add("container", jtext_or_null(w.container));
}

// `total_pages` is what the shares are of: the machine's, or a cgroup's.
std::string jbool(bool b) { return b ? "true" : "false"; }

std::string json_process(const RankedProcess &r, ScoreScale scale, int64_t total_pages)
{
    const ProcessEntry &e = r.entry;
    // The page figures of a process the kernel never picks are null, and never_picked gives the
    // reason; for a pickable process it is the other way round.
    bool pickable = r.badness.never == NeverPicked::none;
    // The thousandths are shares of this total, so without a positive one they are null and no
    // division is tried.
    bool total = total_pages > 0;
    // A state of NUL means it was not read; the empty string then becomes null below.
    std::string state = r.memory.state ? std::string(1, r.memory.state) : "";
    // A process whose files were refused: its figures are not known.
    auto known = [&r](int64_t v) { return r.unreadable ? std::string("null") : jnum(v); };
    JsonObject o;
    // Two tests for "unknown" are in use. oom_score_adj may rightly be negative, so `known` goes
    // by the unreadable flag: -1000 stays -1000, where jnum_known would make it null. Swap, page
    // tables and uid cannot be negative, so for them the sign is enough. A command line that was
    // read but is empty gives "", and one not read gives null.
    o.add("pid", jnum(e.pid))
        .add("comm", jtext(e.comm))
        .add("state", jtext_or_null(state))
        .add("oom_score", known(e.oom_score))
        .add("oom_score_adj", known(e.oom_score_adj))
        .add("rss_kb", known(e.rss_kb))
        .add("swap_kb", jnum_known(r.memory.swap_kb))
        .add("page_tables_kb", jnum_known(r.memory.pte_kb))
        .add("risk", jtext(row_risk(r, scale)))
        .add("never_picked", pickable ? "null" : jtext(never_picked_text(r.badness.never)))
        .add("score", known(r.score))
        .add("predicted_oom_score", known(r.predicted_score))
        .add("memory_pages", pickable ? jnum(r.badness.memory_pages) : "null")
        .add("adj_pages", pickable ? jnum(r.badness.adj_pages) : "null")
        .add("badness_pages", pickable ? jnum(r.badness.points) : "null")
        .add("memory_thousandths",
             pickable && total ? jnum(thousandths_of(r.badness.memory_pages, total_pages))
                               : "null")
        .add("adj_thousandths",
             pickable && total ? jnum(thousandths_of(r.badness.adj_pages, total_pages))
                               : "null")
        .add("cgroup", jtext_or_null(r.memcg))
        .add("close_call", jbool(r.close_call))
        .add("uid", jnum_known(r.uid))
        .add("user", r.who.user_known && r.uid >= 0 ? jtext_or_null(r.who.user) : "null")
        .add("cmdline", r.who.cmdline_read ? jtext(r.who.cmdline) : "null");
    add_workload(o, r.memcg);
    return o.done();
}

// NaN stands for "no ratio": jreal writes it as null and cgroup_families leaves out the sample.
double usage_ratio(const MemcgInfo &cg)
{
    // A limit of 0 is turned away together with the unread ones, as it would be the divisor.
    if (cg.usage_bytes < 0 || cg.limit_bytes <= 0)
        return NAN;
    // Both sides are converted first, because an integer division would give 0 for any usage below
    // the limit. 750 of 1000 bytes give 0.75.
    return static_cast<double>(cg.usage_bytes) / static_cast<double>(cg.limit_bytes);
}

// The object comes back open, so json_cgroups can add its own keys to it, while json_ranking
// closes it as it is.
JsonObject json_memcg(const MemcgInfo &cg, int64_t total_pages)
{
    JsonObject o;
    // Several fields have three states. For oom_group and under_oom a negative value is "not read"
    // and gives null, apart from a real false. swap_unlimited is true when the flag is set, false
    // when a limit is known, else null. limit_bytes is null both when there is no limit and when
    // it was not read.
    o.add("path", jtext(cg.path))
        .add("usage_bytes", jnum_known(cg.usage_bytes))
        .add("limit_bytes", cg.limited ? jnum_known(cg.limit_bytes) : "null")
        .add("swap_limit_bytes", jnum_known(cg.swap_limit_bytes))
        .add("swap_unlimited", cg.swap_unlimited         ? "true"
                               : cg.swap_limit_bytes >= 0 ? "false"
                                                          : "null")
        .add("usage_ratio", jreal(usage_ratio(cg)))
        .add("oom_kills", jnum_known(cg.oom_kills))
        .add("oom_group", cg.oom_group < 0 ? "null" : (cg.oom_group ? "true" : "false"))
        .add("total_pages", jnum(total_pages))
        .add("failcnt", jnum_known(cg.failcnt))
        .add("under_oom", cg.under_oom < 0 ? "null" : jbool(cg.under_oom == 1));
    add_workload(o, cg.path);
    return o;
}

// The keys every JSON output starts with.
JsonObject json_scan_figures(const RankedScan &scan, const OutputContext &ctx)
{
    // Pages are turned into kB through whole numbers: a page size of 4096 gives 4, so 1000 pages
    // are 4000 kB.
    int64_t page_kb = scan.page_size / 1024;
    // Also handed back open: json_ranking and json_cgroups put their own keys after these, so a
    // key added here appears in both.
    JsonObject o;
    o.add("kernel_release", jtext(ctx.kernel_release))
        .add("score_scale", jtext(scale_name(scan.scale)))
        .add("page_size", jnum(scan.page_size))
        .add("ram_total_kb", jnum(scan.memory.ram_pages * page_kb))
        .add("swap_total_kb", jnum(scan.memory.swap_pages * page_kb))
        .add("total_pages", jnum(scan.total_pages))
        .add("processes_scanned", jnum(scan.scanned))
        .add("processes_unreadable", jnum(scan.unreadable))
        .add("processes_vanished", jnum(scan.vanished))
        .add("processes_ranked", jnum(scan.in_scope))
        .add("proc_hidepid", jtext_or_null(scan.hidepid))
        .add("scan_seconds", jreal(ctx.scan_seconds))
        .add("oom_kill_allocating_task", jnum_known(scan.settings.kill_allocating_task))
        .add("panic_on_oom", jnum_known(scan.settings.panic_on_oom));
    return o;
}

// ---- Prometheus ----

void family(std::string &out, Metric m)
{
    // Name, type and help come from one table row, so the header and the samples, which take the
    // name from the same row, cannot disagree.
    const MetricFamily &f = metric_family(m);
    prom_family(out, f.name, f.type, f.help);
}

// "unit" and "container" where the path shows them. An empty label is the
// same as none to Prometheus, so a process outside any has neither.
void add_workload_labels(std::vector<PromLabel> &labels, const std::string &cgroup_path)
{
    Workload w = workload_of(cgroup_path);
    if (!w.unit.empty())
        labels.push_back({"unit", w.unit});
    if (!w.container.empty())
        labels.push_back({"container", w.container});
}

std::vector<PromLabel> process_labels(const RankedProcess &r)
{
    // The PID keeps processes with the same comm apart as separate series. The cgroup label is
    // there even when the path is empty, unlike the unit and container labels.
    std::vector<PromLabel> labels = {
        {"pid", std::to_string(r.entry.pid)}, {"comm", r.entry.comm}, {"cgroup", r.memcg}};
    add_workload_labels(labels, r.memcg);
    return labels;
}

std::vector<PromLabel> cgroup_labels(const MemcgInfo &cg)
{
    std::vector<PromLabel> labels = {{"cgroup", cg.path}};
    add_workload_labels(labels, cg.path);
    return labels;
}

// The metric is the outer loop and the process the inner one, because the Prometheus text format
// wants all samples of a metric together under its header. One pass over the processes writing all
// their metrics would mix the families.
void process_families(std::string &out, const RankedScan &scan)
{
    const Metric order[] = {Metric::process_oom_score, Metric::process_oom_score_adj,
                            Metric::process_badness_ratio, Metric::process_resident_memory_bytes,
                            Metric::process_predicted_oom_score, Metric::process_rank};
    for (Metric m : order) {
        family(out, m);
        const char *name = metric_family(m).name;
        for (size_t i = 0; i < scan.top.size(); i++) {
            const RankedProcess &r = scan.top[i];
            // The rank below comes from the index and not from a count of samples written. If the
            // second of three processes is refused, the others keep ranks 1 and 3.
            if (r.unreadable)
                continue; // no sample rather than a false one (its place still counts)
            // The 0 stays for a badness ratio when the kernel never picks the process or no total
            // is known. The last branch takes whatever metric the earlier ones did not name, so a
            // new entry in `order` needs its own branch or it would be given the badness ratio.
            // Resident memory becomes a double before it is multiplied: 2048 kB give 2097152
            // bytes.
            double v = 0;
            if (m == Metric::process_rank)
                v = static_cast<double>(i + 1);
            else if (m == Metric::process_predicted_oom_score)
                v = r.predicted_score;
            else if (m == Metric::process_oom_score)
                v = r.entry.oom_score;
            else if (m == Metric::process_oom_score_adj)
                v = r.entry.oom_score_adj;
            else if (m == Metric::process_resident_memory_bytes)
                v = static_cast<double>(r.entry.rss_kb) * 1024;
            else if (r.badness.never == NeverPicked::none && scan.total_pages > 0)
                v = static_cast<double>(r.badness.points) / static_cast<double>(scan.total_pages);
            prom_sample(out, name, process_labels(r), v);
        }
    }
}

// As with the processes, one family is finished for all cgroups before the next begins.
void cgroup_families(std::string &out, const std::vector<CgroupRanking> &cgroups)
{
    const Metric order[] = {Metric::cgroup_memory_usage_bytes, Metric::cgroup_memory_limit_bytes,
                            Metric::cgroup_memory_usage_ratio, Metric::cgroup_oom_kills_total,
                            Metric::cgroup_memory_failcnt_total, Metric::cgroup_under_oom};
    for (Metric m : order) {
        family(out, m);
        const char *name = metric_family(m).name;
        for (const CgroupRanking &c : cgroups) {
            const MemcgInfo &cg = c.info;
            // NaN means "no sample" until a branch finds a known figure. A cgroup thus has samples
            // only for what was read, and a metric in `order` without a branch would show its
            // header alone.
            double v = NAN;
            if (m == Metric::cgroup_memory_usage_bytes && cg.usage_bytes >= 0)
                v = static_cast<double>(cg.usage_bytes);
            else if (m == Metric::cgroup_memory_limit_bytes && cg.limited && cg.limit_bytes >= 0)
                v = static_cast<double>(cg.limit_bytes);
            else if (m == Metric::cgroup_memory_usage_ratio)
                v = usage_ratio(cg);
            else if (m == Metric::cgroup_oom_kills_total && cg.oom_kills >= 0)
                v = static_cast<double>(cg.oom_kills);
            else if (m == Metric::cgroup_memory_failcnt_total && cg.failcnt >= 0)
                v = static_cast<double>(cg.failcnt);
            else if (m == Metric::cgroup_under_oom && cg.under_oom >= 0)
                v = cg.under_oom;
            if (!std::isnan(v)) // unread figures get no sample rather than a false one
                prom_sample(out, name, cgroup_labels(cg), v);
        }
    }
}

} // namespace

// A plain index without a bounds check, which is enough because the static_assert ties each real
// metric to its row. Metric::count is the number of rows and not a valid argument.
const MetricFamily &metric_family(Metric m) { return families[static_cast<size_t>(m)]; }

std::string json_ranking(const RankedScan &scan, const OutputContext &ctx)
{
    JsonObject o = json_scan_figures(scan, ctx);
    // In a cgroup ranking scan.total_pages is the cgroup's total, and the same number is what the
    // shares of the processes below are of. Without one both keys are left out, not set to null.
    if (ctx.cgroup_ranking) {
        o.add("cgroup", json_memcg(scan.cgroup, scan.total_pages).done());
        o.add("requested_cgroup", jtext_or_null(scan.asked_cgroup));
    }
    o.add("oom_group_kill", jtext_or_null(scan.oom_group));
    std::vector<std::string> rows;
    // The rows keep the order of scan.top, so a process's place in the array is its rank, the
    // first being entry 0.
    for (const RankedProcess &r : scan.top)
        rows.push_back(json_process(r, scan.scale, scan.total_pages));
    o.add("processes", json_array(rows));
    // The newline ends the object's line, so the output of repeated runs can be read line by line.
    return o.done() + "\n";
}

std::string json_cgroups(const RankedScan &scan, const std::vector<CgroupRanking> &cgroups,
                         const OutputContext &ctx)
{
    JsonObject o = json_scan_figures(scan, ctx);
    std::vector<std::string> rows;
    for (const CgroupRanking &c : cgroups) {
        // The total is the cgroup's own and not scan.total_pages, which belongs to the scan as a
        // whole and is already among the shared figures.
        JsonObject cg = json_memcg(c.info, c.total_pages);
        cg.add("processes", jnum(c.processes));
        cg.add("oom_domain", jtext_or_null(c.domain));
        // Room is given only for a cgroup that has an OOM domain. For the others null keeps a
        // meaningless number from being read as "no room left".
        cg.add("room_bytes", c.domain.empty() ? "null" : jnum(c.room_bytes));
        // The first victim's shares are of the cgroup's total.
        cg.add("dies_first",
               c.has_first ? json_process(c.first, scan.scale, c.total_pages) : "null");
        rows.push_back(cg.done());
    }
    o.add("cgroups", json_array(rows));
    return o.done() + "\n";
}

// Headers are written for all families, whether or not samples follow, so the set of metrics stays
// the same from run to run and only the samples come and go.
std::string prometheus_metrics(const RankedScan &scan, const std::vector<CgroupRanking> &cgroups,
                               const OutputContext &ctx)
{
    std::string out;
    process_families(out, scan);
    cgroup_families(out, cgroups);
    family(out, Metric::oom_group_kill);
    // The sample is 1 or missing, never 0: without a group kill there is no cgroup to name in the
    // label.
    if (!scan.oom_group.empty())
        prom_sample(out, metric_family(Metric::oom_group_kill).name, {{"cgroup", scan.oom_group}},
                    1);
    // These counts and the duration belong to the scan itself, so they are written without a test,
    // and a 0 here is a real 0.
    family(out, Metric::scan_processes);
    prom_sample(out, metric_family(Metric::scan_processes).name, {}, scan.scanned);
    family(out, Metric::scan_unreadable_processes);
    prom_sample(out, metric_family(Metric::scan_unreadable_processes).name, {}, scan.unreadable);
    family(out, Metric::scan_vanished_processes);
    prom_sample(out, metric_family(Metric::scan_vanished_processes).name, {}, scan.vanished);
    family(out, Metric::scan_duration_seconds);
    prom_sample(out, metric_family(Metric::scan_duration_seconds).name, {}, ctx.scan_seconds);
    // An unread setting gets no sample rather than a false 0.
    family(out, Metric::oom_kill_allocating_task);
    if (scan.settings.kill_allocating_task >= 0)
        prom_sample(out, metric_family(Metric::oom_kill_allocating_task).name, {},
                    scan.settings.kill_allocating_task);
    family(out, Metric::panic_on_oom);
    if (scan.settings.panic_on_oom >= 0)
        prom_sample(out, metric_family(Metric::panic_on_oom).name, {}, scan.settings.panic_on_oom);
    // Here too a negative count means it was not read; the header then stands without a sample.
    family(out, Metric::oom_kills_total);
    if (ctx.oom_kills_total >= 0)
        prom_sample(out, metric_family(Metric::oom_kills_total).name, {},
                    static_cast<double>(ctx.oom_kills_total));
    // Domain and kind are the same pair last_kill_per_domain merges on, so a list made by it gives
    // no two samples with the same labels.
    family(out, Metric::last_oom_kill_timestamp_seconds);
    for (const LastOomKill &l : ctx.last_kills)
        prom_sample(out, metric_family(Metric::last_oom_kill_timestamp_seconds).name,
                    {{"domain", l.domain}, {"kind", oom_kind_name(l.kind)}}, l.timestamp_seconds);
    return out;
}

namespace {

std::string json_candidate(const ReplayCandidate &c)
{
    JsonObject o;
    // The `never` flag alone decides whether the badness is null. A negative badness or adjustment
    // is printed as it stands, since jnum does not take the sign for "unknown".
    o.add("pid", jnum(c.row.pid))
        .add("tgid", jnum(c.row.tgid))
        .add("comm", jtext(c.row.name))
        .add("uid", jnum_known(c.row.uid))
        .add("rss_pages", jnum_known(c.row.rss))
        .add("swap_pages", jnum_known(c.row.swapents))
        .add("page_tables_bytes", jnum_known(c.row.pgtables_bytes))
        .add("oom_score_adj", jnum(c.row.oom_score_adj))
        .add("badness_pages", c.never ? "null" : jnum(c.badness));
    return o.done();
}

std::string json_replay(const OomKill &k, const ReplayTotals &totals)
{
    // The ranking is replayed here for each kill written, so the cost grows with `top` and with
    // the size of the task dumps.
    Replay r = replay_task_dump(k, totals);
    // The words carry their own quotes because add takes finished JSON; the null has to stay bare.
    const char *verdict = r.verdict == ReplayVerdict::same      ? "\"same\""
                          : r.verdict == ReplayVerdict::differs ? "\"differs\""
                                                                : "null";
    std::vector<std::string> first;
    // At most three candidates, as in the table of --why. "tasks" below still counts the whole
    // dump, so a reader can tell how many were left out.
    for (size_t i = 0; i < r.ranked.size() && i < 3; i++)
        first.push_back(json_candidate(r.ranked[i]));
    JsonObject o;
    o.add("result", verdict)
        .add("why", jtext(r.why))
        .add("tasks", jnum(static_cast<int64_t>(k.tasks.size())))
        .add("total_pages", r.verdict == ReplayVerdict::none ? "null" : jnum(r.total_pages))
        .add("total_from", jtext_or_null(r.total_from))
        .add("candidates", json_array(first));
    return o.done();
}

// Dividing by a floating-point number keeps the part of a second that iso_utc drops: 1500000
// becomes 1.5.
std::string json_seconds(int64_t usec) { return usec < 0 ? "null" : jreal(usec / 1e6); }

// `users` given (--wide): the victim's user, command line and workload too.
std::string json_kill(const HistoryView &view, const OomKill &k, UserNames *users)
{
    // An unknown stamp makes this -1, and then "time" and "time_seconds" are both null.
    int64_t wall = wall_usec_of(view, k.usec);
    JsonObject asked;
    // The tests differ by field. Order 0 is a real request, for a single page, so only a negative
    // order is null, while a PID of 0 means none was found. The adjustment may be negative and is
    // printed as it is.
    asked.add("comm", jtext(k.asked_by))
        .add("pid", k.asked_by_pid > 0 ? jnum(k.asked_by_pid) : "null")
        .add("oom_score_adj", jnum(k.asked_by_adj))
        .add("gfp_mask", jtext_or_null(k.gfp_mask))
        .add("order", k.order < 0 ? "null" : jnum(k.order));
    JsonObject o;
    o.add("time", wall < 0 ? "null" : jtext(iso_utc(wall)))
        .add("time_seconds", json_seconds(wall))
        .add("monotonic_seconds", json_seconds(k.usec))
        .add("kind", k.kind == OomKind::unknown ? "null" : jtext(oom_kind_name(k.kind)))
        .add("domain", jtext_or_null(k.domain))
        .add("task_memcg", jtext_or_null(k.task_memcg))
        .add("pid", jnum(k.pid))
        .add("comm", jtext(k.name))
        .add("uid", jnum_known(k.uid));
    // A null `users` leaves these keys out altogether. With --wide the command line is still null,
    // since the process is gone and the report does not hold it.
    if (users) { // --wide: who the victim was, as far as the report tells
        const std::string &name = user_name(*users, k.uid);
        o.add("user", k.uid >= 0 ? jtext_or_null(name) : "null").add("cmdline", "null");
        add_workload(o, k.task_memcg);
    }
    // The adjustment goes by adj_known, because -1 is a legal value; the sizes and the score go by
    // their sign. `asked` was filled in above in any case and is dropped here for a headless kill.
    o.add("total_vm_kb", jnum_known(k.total_vm_kb))
        .add("anon_rss_kb", jnum_known(k.anon_rss_kb))
        .add("file_rss_kb", jnum_known(k.file_rss_kb))
        .add("shmem_rss_kb", jnum_known(k.shmem_rss_kb))
        .add("rss_kb", jnum_known(resident_kb(k)))
        .add("page_tables_kb", jnum_known(k.pgtables_kb))
        .add("oom_score_adj", k.adj_known ? jnum(k.oom_score_adj) : "null")
        .add("score", jnum_known(k.score))
        .add("message", jtext_or_null(k.message))
        .add("asked_by", k.headless ? "null" : asked.done()) // a lone kill line does not say
        .add("group", jtext_or_null(k.group))
        .add("group_killed", jnum(k.group_killed))
        .add("reaped", k.reaped ? "true" : "false")
        .add("memcg_limit_kb", jnum_known(k.limit_kb))
        .add("replay", json_replay(k, view.totals));
    return o.done();
}

} // namespace

std::string json_history(const HistoryView &view, int top, bool wide)
{
    const std::vector<OomKill> &kills = view.history.kills;
    std::vector<std::string> rows;
    UserNames users;
    // `top` is tested for being positive before the cast, because -1 as a size_t would be a huge
    // number and let all kills through. The index counts from the back to put the newest first: of
    // 3 kills, i = 0 takes kills[2].
    for (size_t i = 0; top > 0 && i < kills.size() && i < static_cast<size_t>(top); i++)
        rows.push_back(json_kill(view, kills[kills.size() - 1 - i], wide ? &users : nullptr));
    int64_t earliest = wall_usec_of(view, view.history.earliest_usec);
    JsonObject o;
    // "kills_in_log" counts all kills found while "kills" holds at most `top` of them, so a
    // difference between the two shows that the list was cut.
    o.add("source", jtext(view.source))
        .add("log_begins", earliest < 0 ? "null" : jtext(iso_utc(earliest)))
        .add("log_begins_seconds", json_seconds(earliest))
        .add("oom_kills_total", jnum_known(view.oom_kills_total))
        .add("kills_in_log", jnum(static_cast<int64_t>(kills.size())))
        .add("partial_reports", jnum(view.history.partial))
        .add("records_lost", jnum(view.lost))
        .add("kills", json_array(rows));
    return o.done() + "\n";
}
