// The process scan: one ProcessEntry per /proc/<pid> directory, ranked by
// OOM score and labelled by risk. Start with scan_processes.
// No X header may be included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ranking/badness.h"

// One scanned process. The all-zero value is the valid starting value; every
// field that cannot be read (the process vanished, a file is unreadable or
// malformed) keeps its zero.
struct ProcessEntry {
    int32_t pid;           // numeric name of the /proc directory
    int32_t oom_score;     // /proc/<pid>/oom_score, raw as the kernel reports it
    int32_t oom_score_adj; // /proc/<pid>/oom_score_adj, -1000..1000
    char comm[256];        // /proc/<pid>/comm without its final newline, NUL-terminated
    long rss_kb;           // VmRSS of /proc/<pid>/status, in kB
};

// Appends one entry per process found under `proc_root` (default "/proc") in
// directory-listing order. Returns false, with errno from opendir, only when
// the root itself cannot be opened; nothing is appended then.
bool scan_processes(std::vector<ProcessEntry> &out, const std::string &proc_root = "/proc");

// One process as the scan read it: the six columns' fields and, from the same
// status file, what the kernel's badness needs.
struct ScannedProcess {
    ProcessEntry entry;
    ProcessMemory memory;
    bool unreadable = false; // a file was there but refused (not a process that exited)
};

// Calls `each` once per process directory under `proc_root`, in listing
// order, with the same reads as scan_processes; keeps nothing itself.
// False, with errno from opendir, only when the root cannot be opened.
bool scan_each_process(const std::string &proc_root,
                       const std::function<void(const ScannedProcess &)> &each);

// starttime of /proc/<pid>/stat (clock ticks after boot): the process's age,
// read only where ranking needs it. -1 when the process is gone or the file
// is malformed.
int64_t read_start_ticks(const std::string &proc_root, int32_t pid);

// Sorts the whole vector in place, highest oom_score first (no second key).
void rank_entries(std::vector<ProcessEntry> &entries);

// "FIRST TO DIE" above 499, "high" from 200, "medium" from 50, else "low".
// The thresholds are on the kernel's classic 0..1000 scale.
const char *risk_label(int32_t oom_score);

// Since Linux 5.9 oom_score is reported on a 0..2000 scale (an ordinary
// process with adjustment 0 shows 666). These decide which scale the running
// kernel uses, from its release string (live rankings first weigh the scores
// themselves, see ScaleEvidence), so that live labels can be taken on
// the classic scale. The override is a seam for tests.
bool kernel_release_uses_doubled_scale(const std::string &release);
bool kernel_uses_doubled_scale();                  // uname(), cached
void set_kernel_scale_override(int doubled);       // -1 = ask uname again, 0/1 = forced
int kernel_scale_override();                       // -1 none, else the forced 0/1

// The score brought back to 0..1000 when `doubled` (score x 3 / 2 - 1000,
// integer arithmetic), else the score unchanged.
int32_t classic_oom_score(int32_t oom_score, bool doubled);
