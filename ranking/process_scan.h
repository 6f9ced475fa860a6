// The process scan: one ProcessEntry per /proc/<pid> directory, ranked by
// OOM score and labelled by risk. Start with scan_processes.
// No X header may be included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Sorts the whole vector in place, highest oom_score first (no second key).
void rank_entries(std::vector<ProcessEntry> &entries);

// "FIRST TO DIE" above 499, "high" from 200, "medium" from 50, else "low".
// The thresholds are on the kernel's classic 0..1000 scale.
const char *risk_label(int32_t oom_score);

// Since Linux 5.9 oom_score is reported on a 0..2000 scale (an ordinary
// process with adjustment 0 shows 666). These decide which scale the running
// kernel uses, from its release string, so that live labels can be taken on
// the classic scale. The override is a seam for tests.
bool kernel_release_uses_doubled_scale(const std::string &release);
bool kernel_uses_doubled_scale();                  // uname(), cached
void set_kernel_scale_override(int doubled);       // -1 = ask uname again, 0/1 = forced

// The score brought back to 0..1000 when `doubled` (score x 3 / 2 - 1000,
// integer arithmetic), else the score unchanged.
int32_t classic_oom_score(int32_t oom_score, bool doubled);
