// The actors that can kill here, their rooms and victims; see headroom.h.
// gather_headroom_from builds one row per actor from figures read once;
// the writers only format them.
#include "report/headroom.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8_text.h"
#include "ranking/room.h"
#include "ranking/user_killers.h"
#include "report/prometheus_text.h"
#include "report/wide_columns.h"

namespace {

// The samples GROWTH looks at: the last few, within half a minute, so that
// the rate follows a change of pace but one noisy sample cannot swing it.
constexpr size_t growth_samples = 6;
// In seconds, compared with the difference of two sample times in note_room_samples. At one sample
// every 2 seconds the count limit of six applies first, since six samples then span 10 seconds;
// the window matters at slower paces.
constexpr double growth_window_seconds = 30;
// systemd-oomd passes over cgroups with at most 5 % of the swap in use.
constexpr double oomd_min_swap_share = 0.05;
// Where oomctl is looked for.
const char *const system_program_dirs = "/usr/bin:/bin:/usr/sbin:/sbin";

// What the pressure file of a scope says; absent figures stay absent.
PressureFigures scope_pressure(const std::string &path)
{
    // The result of the read is dropped on purpose: p starts out with no line present, and callers
    // test the present flags or any() instead of a status.
    PressureFigures p;
    read_pressure(path, p);
    return p;
}

// The machine-wide ranking's first pickable row.
void kernel_victim(const RankedScan &scan, HeadroomRow &row)
{
    // The rows come best candidate first, so the search stops at the first one the kernel may
    // pick. If none of the listed rows qualifies, the victim stays unset and is shown as "-".
    for (const RankedProcess &r : scan.top) {
        if (r.badness.never != NeverPicked::none)
            continue;
        row.victim_pid = r.entry.pid;
        row.victim_comm = r.entry.comm;
        return;
    }
}

// Builds the machine-wide row. The notes form a chain in which the first match wins: commit limit,
// then panic, then killing the asking task. In each of those cases the ranking does not decide who
// dies, so a victim is filled in solely when none applies.
HeadroomRow kernel_row(const HeadroomPlaces &places, const MeminfoFigures &m,
                       const RankedScan &scan)
{
    HeadroomRow row;
    row.actor = "kernel";
    row.scope = "machine";
    std::string overcommit = places.overcommit.empty()
                                 ? places.scan.proc_root + "/sys/vm/overcommit_memory"
                                 : places.overcommit;
    KernelRoom room = kernel_room(m, read_overcommit_mode(overcommit));
    row.condition = room.condition;
    row.room_bytes = room.room_bytes;
    // gather_headroom_from takes this figure from the finished row and hands it to the daemon
    // rows, so the machine's pressure file is read once for the report.
    row.pressure = scope_pressure(places.scan.proc_root + "/pressure/memory");
    if (room.commit_limited)
        row.note = "vm.overcommit_memory=2: allocations fail at CommitLimit, nobody is killed";
    else if (panics_on_oom(scan.settings, true))
        row.note = "vm.panic_on_oom: the machine panics instead of killing";
    else if (kills_allocating_task(scan.settings))
        row.note = "vm.oom_kill_allocating_task: the task that asks for memory is killed";
    else
        kernel_victim(scan, row);
    return row;
}

// Adds a row for each cgroup that is its own OOM domain and has processes. It needs the cgroup
// half of the ranking, so without a usable memory controller it adds nothing and the report goes
// on with the other actors.
void memcg_rows(const MachineAndCgroups &ranked, const MeminfoFigures &m,
                std::vector<HeadroomRow> &rows)
{
    if (!ranked.cgroups_ranked)
        return;
    const MemcgMount &mount = ranked.cgroup_scan.mount;
    // A negative swap figure means it was not read and counts as no free swap, so it cannot add to
    // a cgroup's room. The factor turns kB into bytes: 2048 kB free gives 2097152.
    int64_t swap_free = std::max<long long>(m.swap_free_kb, 0) * 1024;
    for (const CgroupRanking &c : ranked.cgroups) {
        // One row per OOM domain: a cgroup whose processes meet their OOM in
        // an ancestor with less room is that ancestor's row.
        if (c.processes == 0 || c.domain != c.info.path)
            continue;
        HeadroomRow row;
        row.actor = "memcg";
        row.scope = c.info.path;
        MemcgRoom room = memcg_room(c.info, mount.version, read_memcg_swap_usage(mount, c.info),
                                    read_memcg_memsw_usage(mount, c.info), swap_free);
        row.condition = room.condition;
        row.room_bytes = room.room_bytes;
        // Per-cgroup pressure files exist in cgroup v2 alone. Under v1 the row keeps its absent
        // figures, which print as "-" or null.
        if (mount.version == CgroupVersion::v2)
            row.pressure = scope_pressure(memcg_dir(mount, c.info.path) + "/memory.pressure");
        // The victim is set first and taken back below if the machine would panic, because then no
        // process of the cgroup is killed. With memory.oom.group it stays, as the process whose
        // choice brings down the whole group.
        if (c.has_first) {
            row.victim_pid = c.first.entry.pid;
            row.victim_comm = c.first.entry.comm;
        }
        // The second argument tells a cgroup OOM (false) from a machine-wide one (true, in
        // kernel_row). The kernel panics on a cgroup's OOM with the value 2, while 1 covers the
        // machine-wide case.
        if (panics_on_oom(ranked.ranking.settings, false)) {
            row.note = "vm.panic_on_oom=2: the machine panics instead of killing";
            row.victim_pid = 0;
            row.victim_comm.clear();
        } else if (c.info.oom_group == 1) {
            row.note = "memory.oom.group: the whole cgroup is killed";
        }
        rows.push_back(row);
    }
}

// The owner of each candidate's /proc directory, as earlyoom tells root's
// processes (a stat, no file opened).
void add_owners(const std::string &proc_root, std::vector<EarlyoomCandidate> &candidates)
{
    for (EarlyoomCandidate &c : candidates) {
        struct stat st;
        std::string dir = proc_root + "/" + std::to_string(c.pid);
        // A process can exit between the walk and this stat. Its owner then becomes -1, which
        // matches no real uid and so is not mistaken for root's 0.
        c.uid = stat(dir.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_uid) : -1;
    }
}

// Walks /proc for the fields earlyoom's choice depends on. Owners cost one more stat per process,
// so they are read after the walk and just when the caller's settings look at them.
std::vector<EarlyoomCandidate> earlyoom_candidates(const std::string &proc_root,
                                                   bool want_uid)
{
    std::vector<EarlyoomCandidate> out;
    scan_each_process(proc_root, [&](const ScannedProcess &p) {
        EarlyoomCandidate c;
        c.pid = p.entry.pid;
        c.ppid = p.memory.ppid;
        c.oom_score = p.entry.oom_score;
        c.oom_score_adj = p.entry.oom_score_adj;
        c.rss_kb = p.entry.rss_kb;
        c.comm = p.entry.comm;
        out.push_back(c);
    });
    if (want_uid)
        add_owners(proc_root, out);
    return out;
}

// candidates, have_candidates and have_uids belong to the caller and are shared by all earlyoom
// rows of one report. The first daemon that needs the list or the owners pays for them, and a
// second daemon with other options reuses them.
HeadroomRow earlyoom_row(const HeadroomPlaces &places, const NamedProcess &daemon,
                         const MeminfoFigures &m, const PressureFigures &machine_pressure,
                         std::vector<EarlyoomCandidate> &candidates, bool &have_candidates,
                         bool &have_uids)
{
    HeadroomRow row;
    row.actor = "earlyoom";
    row.actor_pid = daemon.pid;
    row.scope = "machine";
    row.pressure = machine_pressure;
    EarlyoomSettings s;
    std::string error;
    // Without its options the daemon's thresholds are unknown. The row is still returned, so the
    // daemon stays visible, but its room is left unset and rank_rows puts it behind the known
    // ones.
    if (!parse_earlyoom_args(daemon.args, s, error)) {
        row.condition = "its command line does not parse: " + error;
        return row;
    }
    EarlyoomTrigger t = earlyoom_trigger(s, m);
    row.condition = t.condition;
    row.room_bytes = t.room_bytes;
    if (s.dryrun)
        row.note = "--dryrun: it reports, never kills";
    // Three states are possible here: no list yet, so it is built with owners if this daemon
    // ignores root; a list without owners, which is completed in place; or a list that already
    // suffices. A list from the ranking's walk starts in the second state when root is to be
    // ignored.
    if (!have_candidates) {
        candidates = earlyoom_candidates(places.scan.proc_root, s.ignore_root_user);
        have_candidates = true;
        have_uids = s.ignore_root_user;
    } else if (s.ignore_root_user && !have_uids) {
        add_owners(places.scan.proc_root, candidates);
        have_uids = true;
    }
    EarlyoomVictim v;
    // A failed pick costs the row its victim but not its condition and room, which were worked out
    // from the memory figures alone.
    if (!pick_earlyoom_victim(s, candidates, daemon.pid, v, error)) {
        row.note = error;
        return row;
    }
    if (v.found) {
        row.victim_pid = v.pid;
        row.victim_comm = v.comm;
    }
    return row;
}

// The directory under which the cgroup paths of systemd-oomd are looked up. An explicit place
// wins; otherwise the ranking's mount serves if it is v2. An empty result makes oomd_rows skip
// per-cgroup pressure and victims.
std::string oomd_cgroup_mount(const HeadroomPlaces &places, const MemcgMount &mount)
{
    if (!places.cgroup2_mount.empty())
        return places.cgroup2_mount;
    return mount.version == CgroupVersion::v2 ? mount.mount_point : "";
}

// What oomctl dump says, or why it is unknown.
bool oomd_monitored(const HeadroomPlaces &places, OomdMonitored &monitored, std::string &why)
{
    // A single dash turns the oomctl call off. Here and below, the comma expression first stores
    // the reason in why and then returns false, so a false result comes with a reason the row can
    // show.
    if (places.oomctl == "-")
        return why = "monitored set unknown", false;
    std::string oomctl = places.oomctl;
    // The system's own directories, never PATH: killrank often runs as root
    // (its timer), and a directory early in PATH must not choose the program.
    if (oomctl.empty())
        oomctl = find_in_path("oomctl", system_program_dirs);
    if (oomctl.empty())
        return why = "monitored set unknown (oomctl not installed)", false;
    std::string text, error;
    // Two failures share this branch. If the program could not be run, error says why; if it ran
    // but its text did not parse, error is still empty and the fixed wording is used.
    if (!run_oomctl_dump(oomctl, text, error) || !parse_oomctl_dump(text, monitored))
        return why = "monitored set unknown (" + (error.empty() ? "oomctl dump unreadable" : error) +
                     ")",
               false;
    return true;
}

// Adds one row per monitored cgroup and rule, so a cgroup watched for both swap and pressure gets
// two. pgscan_seen collects the reclaim counters of this pass for the next one; history, which may
// be null, holds those of the pass before.
void oomd_rows(const HeadroomPlaces &places, const NamedProcess &daemon, const MeminfoFigures &m,
               const MemcgMount &mount, const PressureFigures &machine_pressure,
               const RoomHistory *history, std::map<std::string, int64_t> &pgscan_seen,
               std::vector<HeadroomRow> &rows)
{
    OomdSettings s;
    std::string error;
    // A configuration that cannot be read does not end the function: the rows are still made from
    // what s holds, and base_row puts the error in their note.
    bool config_ok = read_oomd_config(oomd_config_files(places.oomd_conf, places.oomd_dropin_dirs),
                                      s, error);
    OomdMonitored monitored;
    std::string unknown;
    bool known = oomd_monitored(places, monitored, unknown);
    std::string cgroot = oomd_cgroup_mount(places, mount);
    auto base_row = [&](const std::string &scope) {
        HeadroomRow row;
        row.actor = "systemd-oomd";
        row.actor_pid = daemon.pid;
        row.scope = scope;
        if (!config_ok)
            row.note = error;
        return row;
    };

    // The swap rule looks at the whole machine, so it is worked out once and shared by its rows.
    // The floor given to the victim pick below is in bytes: a swap total of 8388608 kB gives 0.05
    // * 8388608 * 1024, cut to 429496729.
    OomdSwapTrigger swap = oomd_swap_trigger(s, m);
    std::vector<std::string> swap_scopes = known ? monitored.swap_cgroups
                                                 : std::vector<std::string>{"monitored set unknown"};
    for (const std::string &scope : swap_scopes) {
        HeadroomRow row = base_row(scope);
        row.condition = swap.condition;
        row.room_bytes = swap.room_bytes;
        row.pressure = machine_pressure;
        if (!known)
            row.note = unknown;
        else if (!cgroot.empty())
            row.victim_cgroup = pick_oomd_victim(
                OomdRule::swap, oomd_candidates(cgroot, scope),
                static_cast<int64_t>(oomd_min_swap_share *
                                     static_cast<double>(std::max<long long>(m.swap_total_kb, 0)) *
                                     1024));
        rows.push_back(row);
    }

    std::vector<std::string> pressure_scopes =
        known ? monitored.pressure_cgroups : std::vector<std::string>{"monitored set unknown"};
    for (size_t i = 0; i < pressure_scopes.size(); i++) {
        HeadroomRow row = base_row(pressure_scopes[i]);
        double limit = known && monitored.pressure_limits[i] >= 0 ? monitored.pressure_limits[i]
                                                                  : s.pressure_limit_percent;
        row.condition = string_printf("pressure > %g%% for %g s", limit,
                                      s.pressure_duration_seconds);
        if (!known) {
            row.note = unknown;
            row.pressure = machine_pressure;
        } else if (!cgroot.empty()) {
            // The root scope is "/", and appending it would give a doubled slash. It maps to the
            // mount itself, while "/user.slice" is appended as it is.
            std::string dir = cgroot + (pressure_scopes[i] == "/" ? "" : pressure_scopes[i]);
            row.pressure = scope_pressure(dir + "/memory.pressure");
            std::vector<OomdCandidate> candidates = oomd_candidates(cgroot, pressure_scopes[i]);
            // The counters are saved before the step with history gets to work on the candidates,
            // so the next pass compares against the values as they were read.
            for (const OomdCandidate &c : candidates)
                pgscan_seen[c.path] = c.pgscan;
            // pgscan counts up over a cgroup's whole life. With an earlier pass at hand the choice
            // can rest on recent reclaim; a single report has no earlier pass and ranks by the
            // totals.
            if (history)
                oomd_reclaim_since(candidates, history->pgscan);
            row.victim_cgroup = pick_oomd_victim(OomdRule::pressure, candidates);
        }
        // Pressure is no amount of bytes; over the limit now, nothing is left.
        if (row.pressure.full.present && row.pressure.full.avg10 > limit)
            row.room_bytes = 0;
        rows.push_back(row);
    }
}

// Known rooms first, least first; rows of unknown room keep their order.
void rank_rows(HeadroomReport &report)
{
    std::stable_sort(report.rows.begin(), report.rows.end(),
                     [](const HeadroomRow &a, const HeadroomRow &b) {
                         // A negative room means unknown and would sort in front of 0 in a plain
                         // comparison, so the two kinds are separated first. Rooms -1, 500, 0 come
                         // out as 0, 500, -1.
                         if ((a.room_bytes < 0) != (b.room_bytes < 0))
                             return a.room_bytes >= 0;
                         return a.room_bytes < b.room_bytes;
                     });
    // After the sort the first actor can only be row 0. If even that row's room is unknown, all
    // are, and -1 says that no first actor can be named.
    report.first = !report.rows.empty() && report.rows[0].room_bytes >= 0 ? 0 : -1;
}

// Identifies one row across passes of --watch, since its position changes with the ranking. The
// pid gives a restarted daemon a new series, and the condition does so for a changed threshold, so
// rooms measured against different limits are not mixed in one rate.
std::string history_key(const HeadroomRow &row)
{
    return row.actor + " " + std::to_string(row.actor_pid) + " " + row.scope + " " +
           row.condition;
}

// ---- text ----

std::string printable(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        if (!is_printable_ascii(static_cast<unsigned char>(c)))
            c = '?';
    return out;
}

std::string actor_text(const HeadroomRow &row)
{
    if (row.actor == "memcg")
        return "memcg " + printable(row.scope);
    if (row.actor_pid > 0) {
        std::string text = row.actor + " " + std::to_string(row.actor_pid);
        // One systemd-oomd process can have many rows, and the scope tells them apart. An earlyoom
        // row covers the machine, so its pid is enough.
        if (row.actor == "systemd-oomd")
            text += " " + printable(row.scope);
        return text;
    }
    return row.actor;
}

// A cgroup victim comes before a process, as systemd-oomd kills whole cgroups. The dash covers
// both an unknown victim and the notes that say nobody is killed.
std::string victim_text(const HeadroomRow &row)
{
    if (!row.victim_cgroup.empty())
        return printable(row.victim_cgroup);
    if (row.victim_pid > 0)
        return std::to_string(row.victim_pid) + " " + printable(row.victim_comm);
    return "-";
}

// The --wide columns of a row: the victim process's, or for a cgroup victim
// that cgroup's unit or container alone.
WideFields victim_fields(const HeadroomRow &row)
{
    WideFields f;
    if (!row.victim_cgroup.empty()) {
        f.where = where_text(row.victim_cgroup);
    } else if (row.victim_pid > 0 && row.victim_identified) {
        f.user = user_text(row.victim_who, row.victim_uid);
        f.where = where_text(row.victim_memcg);
        // A command line that was read but is empty, as for a kernel thread, shows the name in
        // brackets, in the style of ps. One that could not be read leaves the field at its
        // default, so the two cases stay distinct.
        if (row.victim_who.cmdline_read)
            f.cmdline = row.victim_who.cmdline.empty() ? "[" + row.victim_comm + "]"
                                                       : row.victim_who.cmdline;
    }
    return f;
}

std::string rate_text(double bytes_per_second)
{
    // The sign is written apart from the size so that human_bytes gets a value that is not
    // negative. A rate of 0 takes the plus sign.
    std::string sign = bytes_per_second < 0 ? "-" : "+";
    return sign + human_bytes(static_cast<int64_t>(std::fabs(bytes_per_second))) + "/s";
}

std::string eta_text(double seconds)
{
    // The unit changes at two minutes and at two hours, not at one, so that small counts keep some
    // precision: 119 gives "119s", 120 gives "2m", 7199 rounds to "120m" and 7200 gives "2h".
    if (seconds < 120)
        return string_printf("%.0fs", seconds);
    if (seconds < 7200)
        return string_printf("%.0fm", seconds / 60);
    return string_printf("%.0fh", seconds / 3600);
}

// ---- JSON ----

std::string jdouble(double v)
{
    // JSON has no notation for infinity or NaN, and writing one would make the whole object
    // unreadable to a parser.
    if (!std::isfinite(v))
        return "null";
    return prom_number(v);
}

// Gives null when neither line was read. Otherwise all six keys are present, with null for the
// three of a missing line, so a reader can rely on the keys once the object exists.
std::string json_pressure(const PressureFigures &p)
{
    if (!p.any())
        return "null";
    std::string out = "{";
    const PressureLine *lines[] = {&p.some, &p.full};
    const char *kinds[] = {"some", "full"};
    bool comma = false;
    for (int k = 0; k < 2; k++) {
        const PressureLine &l = *lines[k];
        // Holds the comma, the opening quote and the kind, for instance ,"full for the second
        // round; the code below adds the window and closes the quote.
        std::string prefix = std::string(comma ? "," : "") + "\"" + kinds[k];
        if (!l.present) {
            out += prefix + "_avg10\":null," + "\"" + kinds[k] + "_avg60\":null,\"" + kinds[k] +
                   "_avg300\":null";
        } else {
            out += prefix + "_avg10\":" + jdouble(l.avg10) + ",\"" + kinds[k] +
                   "_avg60\":" + jdouble(l.avg60) + ",\"" + kinds[k] +
                   "_avg300\":" + jdouble(l.avg300);
        }
        comma = true;
    }
    return out + "}";
}

std::string json_text_or_null(const std::string &text)
{
    return text.empty() ? "null" : json_string(text);
}

// The unit and container keys of a cgroup path.
std::string json_workload(const std::string &cgroup_path)
{
    // Returns a fragment that starts with a comma, to be appended inside an object that already
    // has a key. json_victim and json_victim_identity depend on that.
    Workload w = workload_of(cgroup_path);
    return ",\"unit\":" + json_text_or_null(w.unit) +
           ",\"container\":" + json_text_or_null(w.container);
}

// Who the victim process is, when identify_victims read it.
std::string json_victim_identity(const HeadroomRow &row)
{
    // An empty fragment leaves the victim object with its pid and comm alone. Missing keys thus
    // mean that nobody looked, while null means that the value could not be found.
    if (!row.victim_identified)
        return "";
    const ProcessIdentity &who = row.victim_who;
    return ",\"uid\":" + (row.victim_uid >= 0 ? std::to_string(row.victim_uid) : "null") +
           ",\"user\":" +
           (who.user_known && row.victim_uid >= 0 ? json_text_or_null(who.user) : "null") +
           ",\"cmdline\":" + (who.cmdline_read ? json_string(who.cmdline) : "null") +
           json_workload(row.victim_memcg);
}

std::string json_victim(const HeadroomRow &row)
{
    // A cgroup victim has no uid or command line, so identification adds just the unit and
    // container, taken from the victim's own path.
    if (!row.victim_cgroup.empty())
        return "{\"cgroup\":" + json_string(row.victim_cgroup) +
               (row.victim_identified ? json_workload(row.victim_cgroup) : "") + "}";
    if (row.victim_pid > 0)
        return "{\"pid\":" + std::to_string(row.victim_pid) +
               ",\"comm\":" + json_string(row.victim_comm) + json_victim_identity(row) + "}";
    return "null";
}

// Each row has the same ten keys, and unknown values are null instead of left out. A room of 0 is
// a real figure, meaning the actor can act now, so the test is for negative values.
std::string json_row(const HeadroomRow &row)
{
    std::string out = "{\"actor\":" + json_string(row.actor);
    out += ",\"actor_pid\":" + (row.actor_pid > 0 ? std::to_string(row.actor_pid) : "null");
    out += ",\"scope\":" + json_string(row.scope);
    out += ",\"condition\":" + json_string(row.condition);
    out += ",\"room_bytes\":" + (row.room_bytes >= 0 ? std::to_string(row.room_bytes) : "null");
    out += ",\"pressure\":" + json_pressure(row.pressure);
    out += ",\"growth_bytes_per_second\":" +
           (row.has_growth ? jdouble(row.growth_bytes_per_second) : "null");
    out += ",\"eta_seconds\":" + (row.has_eta ? jdouble(row.eta_seconds) : "null");
    out += ",\"victim\":" + json_victim(row);
    out += ",\"note\":" + (row.note.empty() ? "null" : json_string(row.note));
    return out + "}";
}

// ---- Prometheus ----

struct HeadroomFamily {
    const char *name;
    const char *help;
};
constexpr HeadroomFamily room_family = {
    "killrank_room_bytes",
    "Bytes left before an actor that can kill (kernel, memcg, earlyoom, systemd-oomd) acts; "
    "the kernel's machine-wide room is MemAvailable plus SwapFree, an approximation."};
constexpr HeadroomFamily pressure_family = {
    "killrank_memory_pressure_ratio",
    "Memory pressure stall information as a share of time (0..1), by scope, kind (some, full) "
    "and window (10s, 60s, 300s)."};
constexpr HeadroomFamily first_family = {
    "killrank_first_actor_info",
    "The actor with the least room left, which acts first, and the victim it would pick."};
// Checked while compiling, so a malformed metric name stops the build instead of producing a file
// Prometheus rejects. This is why the families are constexpr.
static_assert(prom_valid_name(room_family.name) && prom_valid_name(pressure_family.name) &&
                  prom_valid_name(first_family.name),
              "headroom metric names");

// Writes up to six samples, for two kinds and three windows. The kernel reports percentages and
// the metric is a ratio, so 12.5 is written as 0.125. A missing kind gives no samples, since a 0
// would claim there was no pressure.
void pressure_samples(std::string &out, const std::string &scope, const PressureFigures &p)
{
    const PressureLine *lines[] = {&p.some, &p.full};
    const char *kinds[] = {"some", "full"};
    for (int k = 0; k < 2; k++) {
        if (!lines[k]->present)
            continue;
        const double values[] = {lines[k]->avg10, lines[k]->avg60, lines[k]->avg300};
        const char *windows[] = {"10s", "60s", "300s"};
        for (int w = 0; w < 3; w++)
            prom_sample(out, pressure_family.name,
                        {{"scope", scope}, {"kind", kinds[k]}, {"window", windows[w]}},
                        values[w] / 100);
    }
}

// The pid keeps two daemons of the same name apart in the labels. The kernel and memcg rows have
// none and use the bare name.
std::string prom_actor(const HeadroomRow &row)
{
    return row.actor_pid > 0 ? row.actor + " " + std::to_string(row.actor_pid) : row.actor;
}

} // namespace

// The entry for callers without a ranking at hand. It asks a single walk of /proc for the ranking,
// the killer daemons and, if earlyoom is among them, every process, so that gather_headroom_from
// need not walk again.
bool gather_headroom(const HeadroomPlaces &places, HeadroomReport &out, std::string &error,
                     const RoomHistory *history)
{
    RankRequest req;
    req.top = 10;
    req.find_named = user_killer_names();
    req.every_if_named = earlyoom_comm;
    MachineAndCgroups ranked;
    if (!rank_machine_and_cgroups(req, places.scan, ranked)) {
        error = strerror(errno);
        return false;
    }
    return gather_headroom_from(places, ranked, out, error, history);
}

bool gather_headroom_from(const HeadroomPlaces &places, const MachineAndCgroups &ranked,
                          HeadroomReport &out, std::string &error, const RoomHistory *history)
{
    // Starts from an empty report, so a caller that reuses one between passes does not keep old
    // rows or counters. The ranking is copied in because identify_victims later needs its cgroup
    // version.
    out = HeadroomReport();
    out.scan = ranked.ranking;
    // The figures the ranking was read with, else read now; unknown rooms stay -1.
    MeminfoFigures m = ranked.ranking.meminfo;
    std::string meminfo_error;
    if (!ranked.ranking.meminfo_read)
        read_meminfo(places.scan.proc_root + "/meminfo", m, meminfo_error);
    HeadroomRow kernel = kernel_row(places, m, ranked.ranking);
    PressureFigures machine_pressure = kernel.pressure;
    out.rows.push_back(kernel);
    memcg_rows(ranked, m, out.rows);

    // The ranking's walk found them when it was asked to (one walk, each
    // process's comm read once); else they are looked for now.
    std::vector<NamedProcess> daemons = ranked.ranking.named;
    // The search runs just when the walk did not list the daemons; a listed but empty result means
    // none is running and is taken as it is. A failed search fails the whole report, since a
    // missing daemon could change who acts first.
    if (!ranked.ranking.named_listed &&
        !find_processes_named(places.scan.proc_root, user_killer_names(), daemons)) {
        error = strerror(errno);
        return false;
    }
    // earlyoom's candidates: every process, from the ranking's walk when it
    // listed them.
    std::vector<EarlyoomCandidate> candidates;
    // The walk's list counts as one without owners, so have_uids starts false and earlyoom_row
    // adds them if a daemon ignores root's processes.
    bool have_candidates = ranked.ranking.every_listed, have_uids = false;
    if (have_candidates)
        candidates = ranked.ranking.every;
    // Any name other than earlyoom's is handled as systemd-oomd. A further daemon added to
    // user_killer_names would need its own branch here.
    for (const NamedProcess &d : daemons) {
        if (d.comm == earlyoom_comm)
            out.rows.push_back(earlyoom_row(places, d, m, machine_pressure, candidates,
                                            have_candidates, have_uids));
        else
            oomd_rows(places, d, m, ranked.ranking.mount, machine_pressure, history, out.pgscan,
                      out.rows);
    }
    // Must come after the last row is added, because first is an index into the sorted rows.
    rank_rows(out);
    return true;
}

// The median of the slopes between all pairs of samples, so one odd reading hardly moves it. Rooms
// 1000, 800, 5000, 400 at 0, 2, 4 and 6 seconds give -2300, -100, -100, -100, 1000 and 2100, whose
// median is -100 bytes per second. Negative means the room is shrinking.
bool room_growth(const std::vector<RoomSample> &samples, double &bytes_per_second)
{
    std::vector<double> slopes;
    for (size_t i = 0; i < samples.size(); i++)
        for (size_t j = i + 1; j < samples.size(); j++) {
            double dt = samples[j].seconds - samples[i].seconds;
            // Two samples with the same time would divide by zero, so such a pair is left out.
            // With a single sample, or equal times throughout, no slope remains and the function
            // reports that there is no rate.
            if (dt > 0)
                slopes.push_back(static_cast<double>(samples[j].room_bytes -
                                                     samples[i].room_bytes) /
                                 dt);
        }
    if (slopes.empty())
        return false;
    std::sort(slopes.begin(), slopes.end());
    size_t n = slopes.size();
    bytes_per_second = n % 2 ? slopes[n / 2] : (slopes[n / 2 - 1] + slopes[n / 2]) / 2;
    return true;
}

// Call it once per pass, after the gathering that read history and before the report is written:
// it fills the growth and ETA of the rows and stores this pass's figures for the next.
void note_room_samples(RoomHistory &history, double now_seconds, HeadroomReport &report)
{
    // Replaced as a whole, not merged, so cgroups that are gone drop out.
    history.pgscan = report.pgscan;
    for (HeadroomRow &row : report.rows) {
        row.has_growth = row.has_eta = false;
        // An unknown room is no sample: storing -1 would look like a sudden fall. The row's
        // earlier samples are kept for when the room can be read again.
        if (row.room_bytes < 0)
            continue;
        std::vector<RoomSample> &samples = history.rooms[history_key(row)];
        samples.push_back({now_seconds, row.room_bytes});
        // At least two samples survive the age limit, or a slow --watch would never show a rate.
        // At one pass per minute, the samples at 0, 60 and 120 seconds lose the first and keep the
        // pair 60 seconds apart.
        while (samples.size() > growth_samples ||
               (samples.size() > 2 && now_seconds - samples.front().seconds > growth_window_seconds))
            samples.erase(samples.begin());
        double rate = 0;
        if (!room_growth(samples, rate))
            continue;
        row.has_growth = true;
        row.growth_bytes_per_second = rate;
        // Time runs out just for a shrinking room, and the test also rules out a division by zero.
        // A room of 6000 bytes at -100 bytes per second gives 60 seconds.
        if (rate < 0) {
            row.has_eta = true;
            row.eta_seconds = static_cast<double>(row.room_bytes) / -rate;
        }
    }
}

// Reads who the victims are for the first top rows alone, as each costs several files in /proc.
// The rows are already sorted, so with the same top these are the ones the writers show.
void identify_victims(HeadroomReport &report, const std::string &proc_root, int top,
                      UserNames &users)
{
    long rows = std::min<long>(top, static_cast<long>(report.rows.size()));
    for (long i = 0; i < rows; i++) {
        HeadroomRow &row = report.rows[i];
        // Set before the pid is looked at, because json_victim also uses it to add the unit and
        // container of a cgroup victim, which needs no file.
        row.victim_identified = true;
        if (row.victim_pid <= 0)
            continue;
        std::string dir = proc_root + "/" + std::to_string(row.victim_pid);
        std::string status;
        // The victim may have exited since the walk. A failed read leaves the uid as it was, and
        // below a negative uid marks the user as unknown.
        if (read_small_file(dir + "/status", status)) {
            ScannedProcess p;
            parse_status_text(status.data(), status.size(), field_status_uid, p);
            row.victim_uid = p.uid;
        }
        row.victim_who.user = user_name(users, row.victim_uid);
        row.victim_who.user_known = row.victim_uid >= 0;
        row.victim_who.cmdline_read = read_cmdline(proc_root, row.victim_pid, row.victim_who.cmdline);
        // Clearing on failure keeps a partly filled path from being shown as the victim's cgroup.
        if (!read_process_memcg(dir + "/cgroup", report.scan.mount.version, row.victim_memcg))
            row.victim_memcg.clear();
    }
}

// Formats the first top rows and reads nothing. The widths are minimums, so a long condition
// pushes the later columns right instead of being cut. The victim comes last and has no width,
// which leaves room for the --wide columns.
std::string headroom_table(const HeadroomReport &report, int top, bool wide)
{
    const char *fmt = "%-32s %-48s %8s %8s %10s %6s  %s\n";
    std::string out = string_printf(fmt, "ACTOR", "WHEN", "ROOM", "PRESSURE", "GROWTH", "ETA",
                                    wide ? string_printf("%-24s%s", "VICTIM", wide_header).c_str()
                                         : "VICTIM");
    long rows = std::min<long>(top, static_cast<long>(report.rows.size()));
    for (long i = 0; i < rows; i++) {
        const HeadroomRow &row = report.rows[i];
        // The table shows the "some" share over 10 seconds, while the pressure rule of
        // systemd-oomd is compared with the "full" share, so this column cannot be checked
        // directly against the limit in WHEN.
        std::string pressure = row.pressure.some.present
                                   ? string_printf("%.2f%%", row.pressure.some.avg10)
                                   : "-";
        // The c_str pointers come from temporary strings, which live until the end of this full
        // expression; the formatting must therefore stay in one statement. With wide, the victim
        // is cut to 24 characters so that the columns after it line up.
        out += string_printf(fmt, actor_text(row).c_str(), printable(row.condition).c_str(),
                             row.room_bytes >= 0 ? human_bytes(row.room_bytes).c_str() : "-",
                             pressure.c_str(),
                             row.has_growth ? rate_text(row.growth_bytes_per_second).c_str() : "-",
                             row.has_eta ? eta_text(row.eta_seconds).c_str() : "-",
                             wide ? (string_printf("%-24s", cut_middle(victim_text(row), 24).c_str()) +
                                     wide_text(victim_fields(row)))
                                        .c_str()
                                  : victim_text(row).c_str());
        if (!row.note.empty())
            out += "  " + printable(row.note) + "\n";
    }
    return out;
}

std::string headroom_json(const HeadroomReport &report, int top)
{
    std::string out = "{\"actors\":[";
    long rows = std::min<long>(top, static_cast<long>(report.rows.size()));
    for (long i = 0; i < rows; i++)
        out += (i ? "," : "") + json_row(report.rows[i]);
    // The index refers to the array just written, so it is null if that row was not printed, as
    // with a top of 0, and also if no room is known.
    out += "],\"first\":" + (report.first >= 0 && report.first < rows
                                 ? std::to_string(report.first)
                                 : std::string("null"));
    return out + "}\n";
}

// Covers all rows, with no top limit. The family headers are written even when no sample follows.
// An unknown room gives no sample, because -1 would look like a number of bytes.
std::string headroom_prometheus(const HeadroomReport &report)
{
    std::string out;
    prom_family(out, room_family.name, PromType::gauge, room_family.help);
    for (const HeadroomRow &row : report.rows)
        if (row.room_bytes >= 0)
            prom_sample(out, room_family.name, {{"actor", prom_actor(row)}, {"scope", row.scope}},
                        static_cast<double>(row.room_bytes));
    prom_family(out, pressure_family.name, PromType::gauge, pressure_family.help);
    // Several rows can share a scope, such as the kernel's and earlyoom's "machine", and writing
    // both would repeat the same label set, which Prometheus does not accept. The first row with
    // figures for a scope is the one written.
    std::vector<std::string> seen;
    for (const HeadroomRow &row : report.rows) {
        if (!row.pressure.any() || std::find(seen.begin(), seen.end(), row.scope) != seen.end())
            continue;
        seen.push_back(row.scope);
        pressure_samples(out, row.scope, row.pressure);
    }
    prom_family(out, first_family.name, PromType::gauge, first_family.help);
    if (report.first >= 0) {
        const HeadroomRow &row = report.rows[report.first];
        // Both victim labels are written even without a victim, with empty values. A cgroup victim
        // has no pid, and its path goes into victim_comm.
        std::string victim_pid = row.victim_pid > 0 ? std::to_string(row.victim_pid) : "";
        std::string victim_comm = row.victim_cgroup.empty() ? row.victim_comm : row.victim_cgroup;
        prom_sample(out, first_family.name,
                    {{"actor", prom_actor(row)},
                     {"scope", row.scope},
                     {"victim_pid", victim_pid},
                     {"victim_comm", victim_comm}},
                    1);
    }
    return out;
}

std::string first_actor_line(const HeadroomReport &report)
{
    // Relies on rank_rows, which leaves first at -1 when no room is known, so human_bytes below
    // gets a room that is not negative.
    if (report.first < 0)
        return "first to act: unknown (no actor's room could be read)\n";
    const HeadroomRow &row = report.rows[report.first];
    return string_printf("first to act: %s (room %s, when %s), victim %s\n",
                         actor_text(row).c_str(), human_bytes(row.room_bytes).c_str(),
                         printable(row.condition).c_str(), victim_text(row).c_str());
}

void headroom_help(std::string &out)
{
    out += "how soon, and who acts first:\n"
           "  --headroom             every actor that can kill here, least room first: room, "
           "pressure, growth, victim\n"
           "  --watch[=S]            show the view again every S seconds (default 2) until "
           "Ctrl+C\n";
}
