// The ranked result of one live scan: the top rows in the order the kernel
// would pick them, machine-wide or for one memory cgroup's OOM, and the
// per-cgroup first victims. The four rankings (rank_machine, rank_cgroup,
// rank_cgroups and rank_machine_and_cgroups, which does the machine's or one
// cgroup's and the limited cgroups' work at once) are one driver in
// ranked_scan.cpp: set-up, one walk of /proc, finish. Only the rows asked
// for and one record per limited cgroup are kept, never every process; a
// process's name is read only when its row is kept, its age only when it
// ties where the order decides what is shown.
// No X header may be included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ranking/badness.h"
#include "ranking/memcg.h"
#include "ranking/oom_settings.h"
#include "ranking/process_counts.h"
#include "ranking/process_identity.h"
#include "ranking/process_scan.h"
#include "ranking/user_killers.h"

// One ranked row.
struct RankedProcess {
    ProcessEntry entry;        // the six columns' fields; oom_score as the kernel reported it
    ProcessMemory memory;      // status figures behind the badness
    Badness badness;           // against RankedScan::total_pages
    int32_t score = 0;         // SCORE shown: reported machine-wide, predicted for a cgroup OOM
    int32_t predicted_score = 0; // the kernel's formula, decided scale, same total
    int64_t order_key = 0;     // compared first: the reported score machine-wide; 1 pickable, 0 not, for a cgroup
    int64_t start_ticks = -1;  // /proc/<pid>/stat starttime; read only to order equal badness; -1 not read/unknown
    std::string memcg;         // memory cgroup path; "" when not read or no memory controller
    int64_t uid = -1;          // real uid of the status Uid line; -1 unknown
    int32_t memory_tid = 0;    // the live thread whose status gave `memory`; 0 the process
    bool unreadable = false;   // a file of it was refused: its figures are not known
    bool gone = false;         // vanished after it was kept (dropped before it is shown)
    bool named = false;        // entry.comm read (the name is read once the row is shown)
    int64_t walk_position = -1; // v2 cgroup OOM: where the kernel's walk meets it; -1 unknown
    bool close_call = false;   // badness within close_call_pages of the first pickable row's
                               // (that row too, when another is that near)
    ProcessIdentity who;       // user and command line: filled by the views for shown rows
};

// RISK of a row: "unknown" for a process that could not be read, else
// risk_label of its score on the classic scale.
const char *row_risk(const RankedProcess &r, ScoreScale scale);

// Where a live ranking reads; every path is a parameter for fake trees.
struct ScanPlaces {
    std::string proc_root = "/proc";           // meminfo, self/cgroup, self/mountinfo below it
    std::string vm_swappiness = "/proc/sys/vm/swappiness";
    long page_size = 0;                        // bytes; 0: sysconf(_SC_PAGESIZE)
};

// What one live ranking found.
struct RankedScan {
    std::vector<RankedProcess> top; // kernel's order, at most the count asked for
    int scanned = 0;                // processes read (directories met, less the vanished)
    int unreadable = 0;             // of them, refused (hidepid, permissions)
    int vanished = 0;               // directories met whose process exited during the scan
    ProcessCounts counts;           // the log's counts of the same walk (RankRequest::want_counts)
    bool counted = false;           // counts were taken: the walk ran
    int in_scope = 0;               // processes ranked (the cgroup's subtree for a cgroup)
    std::string hidepid;            // hidepid= value of the proc mount; "" none
    ScoreScale scale = ScoreScale::doubled;
    MemoryTotals memory;            // RAM and swap, pages; zero when meminfo is unreadable
    MeminfoFigures meminfo;         // every meminfo line the totals were read with (kB)
    bool meminfo_read = false;      // meminfo was read for this ranking (the views reuse it)
    int64_t total_pages = 0;        // the total the badness is against
    long page_size = 4096;          // bytes
    MemcgMount mount;               // memory cgroup hierarchy; version none without one
    MemcgInfo cgroup;               // the ranked cgroup (rank_cgroup only): the OOM domain
    std::string asked_cgroup;       // rank_cgroup: the cgroup asked for ("self" resolved)
    std::string oom_group;          // cgroup killed whole with the first pickable row; "" none
    OomSettings settings;           // the OOM sysctls under <proc_root>/sys/vm
    // The processes named one of RankRequest::find_named, in listing order,
    // with their command lines (the machine's ranking only).
    std::vector<NamedProcess> named;
    bool named_listed = false; // the walk looked for them (RankRequest::find_named)
    // Every process met, in listing order, with its scores, parent, RSS and
    // name (RankRequest::every_if_named); uid is left -1. The files only some
    // processes had read in the walk are read after it for the others, so
    // that no file is read twice.
    std::vector<EarlyoomCandidate> every;
    bool every_listed = false;
    // A run-time failure of the set-up or the walk, as the message gives it
    // after "killrank: " ("/proc: Too many open files", "/proc/meminfo: ...",
    // "/proc: no process directories"); "" none.
    std::string run_error;
};

// What to rank.
struct RankRequest {
    int top = 10;            // rows kept; 0 or less keeps none
    bool want_memcg = false; // fill RankedProcess::memcg of the kept rows
    bool want_counts = false;// fill RankedScan::counts from the same walk
    std::string cgroup;      // rank_machine_and_cgroups: rank this cgroup's OOM, "" the machine's
    // Names (comm) of processes to list in RankedScan::named, as the user-space
    // killers are found: then every process's comm is read in the same walk.
    std::vector<std::string> find_named;
    // When a process of this name is among RankedScan::named, RankedScan::every
    // lists every process of the walk as earlyoom weighs it ("" never).
    std::string every_if_named;
    // With `cgroup` (rank_machine_and_cgroups): the machine-wide top this many
    // too, from the same walk (MachineAndCgroups::machine); 0 none.
    int machine_top = 0;
};

// Every live ranking decides RankedScan::scale the same way: the override of
// set_kernel_scale_override when set, else what the reported scores show
// (ScaleEvidence), else the release string.
//
// Every ranking fails with RankedScan::run_error set (and errno, where one
// applies) when the proc root cannot be opened or lists no process at all,
// when meminfo's totals cannot be read, or when files cannot be opened for
// want of descriptors or memory; rank_cgroup and rank_cgroups then give the
// same text as their error.

// RankedScan::run_error of a tree that lists no process directory.
extern const char no_process_directories[];

// Machine-wide OOM: rows by reported oom_score; equal scores by badness,
// equal badness newest first.
bool rank_machine(const RankRequest &req, const ScanPlaces &places, RankedScan &out);

// OOM of memory cgroup `path` ("self": the cgroup of this process): the OOM
// its processes meet first is in the OOM domain (memcg_oom_domain of its
// lineage; out.cgroup), whose subtree is ranked with its total. On v2
// equal badness goes to the process the kernel's walk meets last. False with an error text (a usage error:
// no controller, bad or unknown path, no limit) or errno text.
bool rank_cgroup(const RankRequest &req, const ScanPlaces &places, const std::string &path,
                 RankedScan &out, std::string &error);

// One limited memory cgroup that holds processes (or has OOM kills counted),
// with its first victim.
struct CgroupRanking {
    MemcgInfo info;
    std::string domain;        // where its processes' OOM happens: itself or an ancestor
    int64_t room_bytes = 0;    // the domain's room (memcg_room_bytes)
    int64_t total_pages = 0;   // what the kernel ranks with there (the domain's)
    int processes = 0;         // in its own subtree
    RankedProcess first;       // dies first when the domain hits its limit
    bool has_first = false;    // false: every process there is never picked
    bool has_second = false;   // another pickable process there
    int64_t second_points = 0; // the best badness after the first's
};

// Every limited memory cgroup with processes, and every one whose OOM-kill
// count is above 0 though its processes are gone; least effective room
// first. `want_counts` fills scan.counts from the same walk.
bool rank_cgroups(const ScanPlaces &places, RankedScan &scan,
                  std::vector<CgroupRanking> &out, std::string &error, bool want_counts = false);

// The machine-wide ranking (or, with RankRequest::cgroup, that cgroup's)
// and every limited memory cgroup out of one walk of /proc, for outputs that
// show both. `ranking` is what rank_machine fills with want_memcg (or
// rank_cgroup); `cgroup_scan` and `cgroups` what rank_cgroups fills, when
// cgroups_ranked (else cgroup_error says why: no memory controller). Both
// hold the counts of the one walk.
struct MachineAndCgroups {
    RankedScan ranking;
    RankedScan cgroup_scan;
    std::vector<CgroupRanking> cgroups;
    bool cgroups_ranked = false;
    std::string cgroup_error;
    std::string error; // why it failed: RankRequest::cgroup's usage error, or ranking.run_error
    // RankRequest::machine_top with a cgroup: the machine-wide rows as
    // rank_machine fills them (without their memory cgroups), the rest of
    // the walk's figures as in `ranking`.
    RankedScan machine;
    bool machine_ranked = false;
};

bool rank_machine_and_cgroups(const RankRequest &req, const ScanPlaces &places,
                              MachineAndCgroups &out);
