// The user-space OOM killers that may act before the kernel does: earlyoom
// (thresholds on MemAvailable and SwapFree, one process by oom_score) and
// systemd-oomd (swap use and memory pressure of the cgroups it monitors,
// a whole cgroup). Their settings come from where each daemon takes them
// (earlyoom's command line, oomd.conf and its drop-ins, oomctl dump), and
// each victim is picked by that daemon's own rule, as its documentation and
// source state it. Start with parse_earlyoom_args and earlyoom_trigger,
// then pick_earlyoom_victim; for systemd-oomd read_oomd_config,
// parse_oomctl_dump and pick_oomd_victim. No X header may be included
// anywhere under ranking/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ranking/room.h"

// ---- earlyoom ----

// earlyoom's options as its command line gives them, its defaults where
// not: -m/-s PERCENT[,KILL_PERCENT] (10, kill half of it), -M/-S
// SIZE[,KILL_SIZE] in KiB (the lower of -m and -M wins), --prefer, --avoid,
// --ignore (POSIX extended regular expressions on the process name),
// --ignore-root-user, --sort-by-rss, --dryrun.
struct EarlyoomSettings {
    double mem_term_percent = 10, mem_kill_percent = 5;
    double swap_term_percent = 10, swap_kill_percent = 5;
    bool have_m = false, have_s = false;
    bool have_mem_size = false, have_swap_size = false;
    double mem_term_kib = 0, mem_kill_kib = 0;   // -M
    double swap_term_kib = 0, swap_kill_kib = 0; // -S
    std::string prefer, avoid, ignore;           // "" not given
    bool ignore_root_user = false;
    bool sort_by_rss = false;
    bool dryrun = false;
};

// `args` without the program name. False with an error text for what
// earlyoom itself refuses (a missing value, a number out of range).
bool parse_earlyoom_args(const std::vector<std::string> &args, EarlyoomSettings &out,
                         std::string &error);

// The thresholds in effect once -M/-S are turned into percentages of the
// totals (as earlyoom does at start-up), and how close the machine is.
struct EarlyoomTrigger {
    double mem_term_percent = 0, mem_kill_percent = 0;
    double swap_term_percent = 0, swap_kill_percent = 0;
    double mem_available_percent = 0; // MemAvailable of MemTotal, as earlyoom 1.7 counts it
    double swap_free_percent = 0;     // 0 without swap, as earlyoom counts it
    bool acts_now = false;            // both at or below the SIGTERM levels
    int64_t room_bytes = -1;          // memory + swap left above the SIGTERM levels
    std::string condition;            // "MemAvailable <= 10% and SwapFree <= 10%"
};
EarlyoomTrigger earlyoom_trigger(const EarlyoomSettings &s, const MeminfoFigures &m);

// One process as earlyoom looks at it.
struct EarlyoomCandidate {
    int32_t pid = 0;
    int32_t ppid = -1;
    int32_t oom_score = 0;
    int32_t oom_score_adj = 0;
    long rss_kb = 0;
    int64_t uid = -1; // owner of /proc/<pid>; needed only for --ignore-root-user
    std::string comm;
};

struct EarlyoomVictim {
    bool found = false;
    int32_t pid = 0;
    std::string comm;
    int64_t badness = 0; // oom_score with the prefer/avoid shifts (VmRSS in kB with --sort-by-rss)
};

// earlyoom's pick over `candidates` in /proc listing order: never init,
// kthreadd or kernel threads (parent 2, no resident memory), never itself
// (`self_pid`), never oom_score_adj -1000, nor root's processes with
// --ignore-root-user, nor names matching --ignore; the highest oom_score
// (+300 for --prefer, -300 for --avoid) wins, a tie goes to the larger
// VmRSS; with --sort-by-rss the largest VmRSS (shifted by 3 GiB for
// --prefer/--avoid) wins and oom_score breaks the tie. The first of equals
// stays. False with an error text when a regular expression is invalid.
bool pick_earlyoom_victim(const EarlyoomSettings &s,
                          const std::vector<EarlyoomCandidate> &candidates, int32_t self_pid,
                          EarlyoomVictim &out, std::string &error);

// ---- systemd-oomd ----

struct OomdSettings {
    double swap_used_limit_percent = 90;    // SwapUsedLimit=
    double pressure_limit_percent = 60;     // DefaultMemoryPressureLimit=
    double pressure_duration_seconds = 30;  // DefaultMemoryPressureDurationSec=
};

// The configuration files in the order systemd reads them: `main_file`,
// then the *.conf files of `dropin_dirs` sorted by file name (a name in an
// earlier directory hides the same name in a later one; pass /etc first).
std::vector<std::string> oomd_config_files(const std::string &main_file,
                                           const std::vector<std::string> &dropin_dirs);

// Reads the [OOM] section of each file in turn, later values winning;
// missing files are skipped. False with an error text for a value that
// does not parse (systemd ignores such a line too, and so do these figures).
bool read_oomd_config(const std::vector<std::string> &files, OomdSettings &out,
                      std::string &error);

// What `oomctl dump` says the daemon monitors.
struct OomdMonitored {
    std::vector<std::string> swap_cgroups;      // ManagedOOMSwap=kill
    std::vector<std::string> pressure_cgroups;  // ManagedOOMMemoryPressure=kill
    std::vector<double> pressure_limits;        // % per pressure cgroup; <0 the default
};
bool parse_oomctl_dump(const std::string &text, OomdMonitored &out);

// The swap rule: memory used and swap used both at or above the limit.
struct OomdSwapTrigger {
    bool possible = false;   // the machine has swap
    int64_t room_bytes = -1; // memory + swap left before both hold; -1 never (no swap)
    std::string condition;
};
OomdSwapTrigger oomd_swap_trigger(const OomdSettings &s, const MeminfoFigures &m);

// ManagedOOMPreference of a cgroup, from its user.oomd_avoid and
// user.oomd_omit extended attributes (honoured for cgroups owned by root or
// by the owner of the monitored cgroup, as systemd-oomd does).
enum class OomdPreference { none = 0, avoid = 1, omit = 2 };
OomdPreference read_oomd_preference(const std::string &dir, int64_t monitored_owner_uid);

// One cgroup below a monitored one as systemd-oomd ranks it.
struct OomdCandidate {
    std::string path;              // cgroup path
    OomdPreference preference = OomdPreference::none;
    int64_t swap_bytes = 0;        // memory.swap.current
    int64_t memory_bytes = 0;      // memory.current
    int64_t pgscan = 0;            // pgscan of memory.stat: its reclaim activity (a total, or
                                   // since the previous sample after oomd_reclaim_since)
};

// The cgroups below `path` (not itself) in a v2 hierarchy mounted at
// `mount_point`, with their figures.
std::vector<OomdCandidate> oomd_candidates(const std::string &mount_point,
                                           const std::string &path);

// Turns each candidate's pgscan total into its reclaim activity since
// `before` (the totals of the previous sample, by cgroup path), as
// systemd-oomd compares them; a cgroup without an earlier total, or whose
// total went down (it was made anew), keeps its whole total.
void oomd_reclaim_since(std::vector<OomdCandidate> &candidates,
                        const std::map<std::string, int64_t> &before);

enum class OomdRule { swap, pressure };

// The rule's pick: omitted cgroups never, avoided ones only after all
// others; then most swap (swap rule) or most reclaim activity, then most
// memory (pressure rule). "" when none is eligible.
// The swap rule passes over cgroups using at most `min_swap_bytes` (5 % of
// the machine's swap for systemd-oomd).
std::string pick_oomd_victim(OomdRule rule, const std::vector<OomdCandidate> &candidates,
                             int64_t min_swap_bytes = 0);

// ---- finding them ----

// A process found by its name (/proc/<pid>/comm), with its command line.
struct NamedProcess {
    int32_t pid = 0;
    std::string comm;
    std::vector<std::string> args; // cmdline without the program name
};

// One walk of `proc_root` reading only each process's comm (and the command
// line of those it keeps); the processes whose name is one of `names`, in
// listing order. False with errno when the walk fails (walk_processes).
bool find_processes_named(const std::string &proc_root, const std::vector<std::string> &names,
                          std::vector<NamedProcess> &out);

// The names (comm) of the user-space killers headroom looks for.
constexpr const char earlyoom_comm[] = "earlyoom";
std::vector<std::string> user_killer_names();

// The process `pid` of `proc_root` named `comm` (as a walk read it), with
// its command line read now.
NamedProcess named_process(const std::string &proc_root, int32_t pid, const char *comm);

// Runs `oomctl dump` (the program at `oomctl_path`, no shell) and gives
// what it wrote; false with an error text when it cannot be run, fails or
// has not answered within `timeout_ms`.
bool run_oomctl_dump(const std::string &oomctl_path, std::string &text, std::string &error,
                     int timeout_ms = 2000);

// An executable named `name` in the directories of `path_list` (a PATH
// value); "" when there is none.
std::string find_in_path(const std::string &name, const std::string &path_list);
