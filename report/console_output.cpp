// --json and --prometheus; see console_output.h.
#include "report/console_output.h"

#include "report/oom_notes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/atomic_write.h"
#include "base/clock.h"
#include "base/text.h"
#include "report/headroom.h"
#include "report/machine_output.h"

namespace {

bool fail(ConsoleRun &run, const std::string &line)
{
    run.err.push_back(line);
    run.exit_code = 2;
    return false;
}

// A failure of the scan itself is a run-time failure (status 1); one of the
// words' cgroup a usage error (status 2).
bool fail_ranking(ConsoleRun &run, const RankedScan &scan, const std::string &word,
                  const std::string &error)
{
    if (scan.run_error.empty())
        return fail(run, "killrank: error: " + word + ": " + error);
    fail(run, "killrank: " + scan.run_error);
    run.exit_code = 1;
    return false;
}

// The console log's counts, from the walk of `scan`.
void pass_counts(const OutputChoice &what, const RankedScan &scan)
{
    if (what.counted && scan.counted && !what.counted->counted) {
        what.counted->counts = scan.counts;
        what.counted->counted = true;
    }
}

// The ranking of the words: one cgroup's OOM, or the machine's.
bool rank_chosen(ConsoleRun &run, const OutputChoice &what, const ScanPlaces &places,
                 RankedScan &scan)
{
    RankRequest req;
    req.top = what.top;
    req.want_counts = what.counted != nullptr;
    req.want_memcg = true; // the cgroup of each process is part of every output
    std::string error;
    bool ranked = what.cgroup_given ? rank_cgroup(req, places, what.cgroup, scan, error)
                                    : rank_machine(req, places, scan);
    pass_counts(what, scan);
    return ranked || fail_ranking(run, scan, "--cgroup", error);
}

// Every limited cgroup, least room left first. Without a memory controller
// the Prometheus file simply has no cgroup samples; --cgroups reports it.
bool rank_limited_cgroups(ConsoleRun &run, const OutputChoice &what, const ScanPlaces &places,
                          RankedScan &scan, std::vector<CgroupRanking> &cgroups)
{
    bool asked = what.cgroups;
    std::string error;
    bool ranked = rank_cgroups(places, scan, cgroups, error, what.counted != nullptr);
    pass_counts(what, scan);
    if (ranked)
        return true;
    cgroups.clear();
    if (!scan.run_error.empty())
        return fail_ranking(run, scan, "--cgroups", error);
    return !asked || fail(run, "killrank: error: --cgroups: " + error);
}

// What rank_chosen and rank_limited_cgroups give, with one walk of /proc
// for both. With `headroom` the same walk finds the user-space killers and,
// when a cgroup is ranked, the machine-wide rows the headroom's kernel row
// names its victim from (as gather_headroom ranks them: the top 10).
bool rank_both(ConsoleRun &run, const OutputChoice &what, const ScanPlaces &places,
               RankedScan &ranking, RankedScan &cgroup_scan, std::vector<CgroupRanking> &cgroups,
               MachineAndCgroups *headroom)
{
    RankRequest req;
    if (headroom) { // the headroom figures of the Prometheus file, from this walk
        req.find_named = user_killer_names();
        req.every_if_named = earlyoom_comm;
        req.machine_top = what.cgroup_given ? 10 : 0;
    }
    req.top = what.top;
    req.want_counts = what.counted != nullptr;
    if (what.cgroup_given)
        req.cgroup = what.cgroup;
    MachineAndCgroups both;
    bool ranked = rank_machine_and_cgroups(req, places, both);
    pass_counts(what, both.ranking);
    if (!ranked)
        return fail_ranking(run, both.ranking, "--cgroup", both.error);
    if (!both.cgroups_ranked && what.cgroups)
        return fail(run, "killrank: error: --cgroups: " + both.cgroup_error);
    if (headroom) {
        headroom->ranking = both.machine_ranked ? std::move(both.machine) : both.ranking;
        headroom->cgroup_scan = both.cgroup_scan;
        headroom->cgroups = both.cgroups;
        headroom->cgroups_ranked = true;
    }
    ranking = std::move(both.ranking);
    cgroup_scan = std::move(both.cgroup_scan);
    cgroups = std::move(both.cgroups);
    return true;
}

// The first `top` rows, as -n limits the table's.
std::vector<CgroupRanking> first_rows(const std::vector<CgroupRanking> &all, int top)
{
    size_t n = top <= 0 ? 0 : std::min(all.size(), static_cast<size_t>(top));
    return std::vector<CgroupRanking>(all.begin(), all.begin() + static_cast<long>(n));
}

const char *const missing_file = "killrank: error: --prometheus needs a file";

// The kill count and the newest kill of each domain for the Prometheus file.
// A log this user may not read leaves only the count: the file is still
// written, as the other figures do not depend on it.
void add_oom_kills(OutputContext &ctx, const ScanPlaces &places, const RankedScan &ranking)
{
    HistoryPlaces hp;
    hp.vmstat = places.proc_root + "/vmstat";
    hp.meminfo = places.proc_root + "/meminfo";
    if (ranking.meminfo_read && ranking.memory.ram_pages > 0) { // the walk's totals
        hp.page_size = ranking.page_size;
        hp.totals = &ranking.memory;
    }
    HistoryView view;
    std::string error;
    if (read_history(hp, view, error)) {
        ctx.oom_kills_total = view.oom_kills_total;
        ctx.last_kills = last_kill_per_domain(view);
        return;
    }
    read_vmstat_oom_kills(hp.vmstat, ctx.oom_kills_total, error);
}

} // namespace

void identify_rows(std::vector<RankedProcess> &rows, const std::string &proc_root,
                   UserNames &users)
{
    for (RankedProcess &r : rows) {
        r.who.user = user_name(users, r.uid); // the walk read the uid with the status file
        r.who.user_known = r.uid >= 0;
        r.who.cmdline_read = read_cmdline(proc_root, r.entry.pid, r.who.cmdline);
    }
}

int take_output_word(const std::vector<std::string> &words, size_t &i, OutputRequest &req,
                     ConsoleRun &run)
{
    const std::string &w = words[i];
    if (w == "--json") {
        req.json = true;
        return 1;
    }
    std::string value;
    if (w.compare(0, 13, "--prometheus=") == 0) {
        value = w.substr(13);
    } else if (w == "--prometheus") {
        if (i + 1 >= words.size()) {
            fail(run, missing_file);
            return -1;
        }
        value = words[++i];
    } else {
        return 0;
    }
    if (value.empty()) {
        fail(run, missing_file);
        return -1;
    }
    req.prometheus = true;
    req.prometheus_path = value;
    return 1;
}

void output_help(std::string &out)
{
    out += "machine-readable output:\n"
           "  --json                 the table (or the --cgroups rows) as one JSON object\n"
           "  --prometheus FILE      write Prometheus metrics to FILE atomically, then exit\n";
}

void run_output(ConsoleRun &run, const OutputRequest &req, const OutputChoice &what,
                const ScanPlaces &places)
{
    if (what.selftest) {
        fail(run, "killrank: error: --selftest cannot be combined with --json or --prometheus");
        return;
    }
    OutputContext ctx;
    ctx.kernel_release = kernel_release();
    ctx.cgroup_ranking = what.cgroup_given;
    timespec start = monotonic_now();
    RankedScan ranking, cgroup_scan;
    std::vector<CgroupRanking> cgroups;
    bool want_ranking = req.prometheus || !what.cgroups;
    bool want_cgroups = req.prometheus || what.cgroups;
    MachineAndCgroups headroom_ranked; // what the Prometheus file's headroom rows are of
    if (want_ranking && want_cgroups) {
        // The machine's (or the cgroup's) top and the limited cgroups out of one walk.
        if (!rank_both(run, what, places, ranking, cgroup_scan, cgroups,
                       req.prometheus ? &headroom_ranked : nullptr))
            return;
    } else {
        if (want_ranking && !rank_chosen(run, what, places, ranking))
            return;
        if (want_cgroups && !rank_limited_cgroups(run, what, places, cgroup_scan, cgroups))
            return;
    }
    ctx.scan_seconds = seconds_between(start, monotonic_now());
    if (req.json) { // who the shown rows are: read for them alone, after the ranking
        UserNames users;
        identify_rows(ranking.top, places.proc_root, users);
        for (CgroupRanking &c : cgroups)
            if (c.has_first) {
                std::vector<RankedProcess> one{c.first};
                identify_rows(one, places.proc_root, users);
                c.first = std::move(one[0]);
            }
    }
    // The settings that override any ranking go to standard error here too.
    const RankedScan &seen = want_ranking ? ranking : cgroup_scan;
    for (const std::string &note :
         oom_setting_notes(seen.settings, want_ranking && !what.cgroup_given))
        run.err.push_back("killrank: " + note);

    if (req.prometheus)
        add_oom_kills(ctx, places, want_ranking ? ranking : cgroup_scan);
    if (req.prometheus) {
        std::string error;
        std::string text = prometheus_metrics(ranking, cgroups, ctx);
        // Who acts first, from the same walk (with a cgroup ranked, its
        // machine-wide rows too).
        HeadroomPlaces headroom_places;
        headroom_places.scan = places;
        HeadroomReport headroom;
        bool gathered = gather_headroom_from(headroom_places, headroom_ranked, headroom, error);
        if (gathered)
            text += headroom_prometheus(headroom);
        if (!write_file_atomic(req.prometheus_path, text, error)) {
            fail(run, string_printf("killrank: error: cannot write %s: %s",
                                    req.prometheus_path.c_str(), error.c_str()));
            return;
        }
    }
    if (!req.json)
        return;
    if (what.cgroups)
        run.out += json_cgroups(cgroup_scan, first_rows(cgroups, what.top), ctx);
    else
        run.out += json_ranking(ranking, ctx);
}
