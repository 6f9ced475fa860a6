// --headroom: who acts first on this machine, how much room is left before
// it does, how soon at the current rate, and whom it kills. One row per
// actor that can kill here: the kernel machine-wide, each memory cgroup
// that is an OOM domain (a limited cgroup with processes whose own limit is
// the one they meet first), earlyoom and systemd-oomd when they run. Start
// with gather_headroom, then note_room_samples (the --watch samples give
// GROWTH and ETA) and the three writers: headroom_table, headroom_json,
// headroom_prometheus. No X header may be included anywhere under report/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ranking/pressure.h"
#include "ranking/ranked_scan.h"

// Where the actors' settings live besides /proc; each is a seam for tests.
struct HeadroomPlaces {
    ScanPlaces scan;
    std::string overcommit;         // "" <proc_root>/sys/vm/overcommit_memory
    std::string oomd_conf = "/etc/systemd/oomd.conf";
    std::vector<std::string> oomd_dropin_dirs = {"/etc/systemd/oomd.conf.d",
                                                 "/run/systemd/oomd.conf.d",
                                                 "/usr/local/lib/systemd/oomd.conf.d",
                                                 "/usr/lib/systemd/oomd.conf.d"};
    std::string oomctl;             // "" look for oomctl in /usr/bin, /bin, /usr/sbin, /sbin
                                    // (never PATH); "-" never run it
    std::string cgroup2_mount;      // "" the cgroup2 mount of mountinfo
};

// One actor.
struct HeadroomRow {
    std::string actor;         // "kernel", "memcg", "earlyoom", "systemd-oomd"
    int32_t actor_pid = 0;     // the daemon's PID; 0 for kernel and memcg
    std::string scope;         // "machine", a cgroup path, "monitored set unknown"
    std::string condition;     // when it acts, in words
    int64_t room_bytes = -1;   // left before the condition holds; -1 unknown or not in bytes
    PressureFigures pressure;  // memory PSI of its scope; absent where the kernel has none
    bool has_growth = false;
    double growth_bytes_per_second = 0; // the room's rate of change (negative: shrinking)
    bool has_eta = false;
    double eta_seconds = 0;    // until the room is gone at that rate
    int32_t victim_pid = 0;    // 0: none or a cgroup
    std::string victim_comm;
    std::string victim_cgroup; // systemd-oomd kills a cgroup
    std::string note;          // "monitored set unknown", "dry run", ...
    // Who the victim process is (--wide), filled by identify_victims.
    bool victim_identified = false;
    int64_t victim_uid = -1;   // real uid; -1 unknown
    std::string victim_memcg;  // its memory cgroup path; "" not read
    ProcessIdentity victim_who;
};

struct HeadroomReport {
    std::vector<HeadroomRow> rows; // least room first
    int first = -1;                // index of the actor that acts first; -1 none known
    RankedScan scan;               // counts of the walk (hidepid, unreadable)
    std::map<std::string, int64_t> pgscan; // systemd-oomd's candidates' pgscan totals, by path
};

// The rooms seen so far, per actor and scope, for GROWTH and ETA.
struct RoomSample {
    double seconds = 0; // monotonic time of the sample
    int64_t room_bytes = 0;
};
struct RoomHistory {
    std::map<std::string, std::vector<RoomSample>> rooms; // key: actor, pid, scope
    std::map<std::string, int64_t> pgscan; // the last sample's pgscan totals, by cgroup path
};

// Reads every actor's figures and ranks the rows. With `history` (the
// samples of --watch) systemd-oomd's pressure rule compares the reclaim
// activity since the last sample, as the daemon does; a single run has only
// the totals. False with errno text only when the proc root cannot be opened.
bool gather_headroom(const HeadroomPlaces &places, HeadroomReport &out, std::string &error,
                     const RoomHistory *history = nullptr);
// The same from a ranking already made (the --prometheus walk).
bool gather_headroom_from(const HeadroomPlaces &places, const MachineAndCgroups &ranked,
                          HeadroomReport &out, std::string &error,
                          const RoomHistory *history = nullptr);

// Adds this sample's rooms at `now_seconds` (and its pgscan totals) and fills
// each row's growth and ETA from the last few samples: the median of the
// pairwise slopes, so one noisy sample cannot swing it. No growth from fewer
// than two samples.
void note_room_samples(RoomHistory &history, double now_seconds, HeadroomReport &report);

// The median of the pairwise slopes (bytes per second) of `samples`; false
// with fewer than two samples at distinct times.
bool room_growth(const std::vector<RoomSample> &samples, double &bytes_per_second);

// --wide: each victim process's uid, user, command line and memory cgroup,
// read from `proc_root` after the gathering, for the first `top` rows alone.
void identify_victims(HeadroomReport &report, const std::string &proc_root, int top,
                      UserNames &users);

// ACTOR, WHEN, ROOM, PRESSURE, GROWTH, ETA, VICTIM; at most `top` rows.
// With `wide` the victim's USER, UNIT/CONTAINER and command line follow
// (a cgroup victim's unit or container, its user and command line "-").
std::string headroom_table(const HeadroomReport &report, int top, bool wide = false);
// One object on one line: "actors" (at most `top`), "first". A victim that
// identify_victims read adds "uid", "user", "cmdline", "unit", "container".
std::string headroom_json(const HeadroomReport &report, int top);
// killrank_room_bytes, killrank_memory_pressure_ratio, killrank_first_actor_info.
std::string headroom_prometheus(const HeadroomReport &report);
// The last line of --why: "first to act: ACTOR (room ROOM), victim VICTIM".
std::string first_actor_line(const HeadroomReport &report);

// The help lines of --headroom and --watch.
void headroom_help(std::string &out);
