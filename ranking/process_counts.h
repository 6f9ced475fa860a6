// The process counts of the console sample log: how many processes, how many
// running, sleeping and zombie, and their threads. They are a reduction over
// the one walk of /proc (count_process for each process it reads); a
// ranking asked for them (RankRequest::want_counts) fills them from its own
// walk, and count_processes walks for them alone.
#pragma once

#include <string>

struct ScannedProcess;

struct ProcessCounts {
    long total = 0;    // process directories listed under the root
    long running = 0;  // State R
    long sleeping = 0; // State S, D (uninterruptible) and I (idle kernel threads)
    long zombie = 0;   // State Z
    long threads = 0;  // sum of the Threads lines
};

// Adds one process read with field_status_threads: its state and threads.
// `total` is the walk's (it also counts the processes that vanished).
void count_process(ProcessCounts &counts, const ScannedProcess &p);

// Walks `proc_root` (default "/proc") and reads the State and Threads lines
// of each <pid>/status. A process that vanishes or whose status cannot be
// read still counts in `total` (it was listed) but in no state and with no
// threads; stopped, traced and dead processes count only in `total`.
// False, with errno, when the walk fails (see walk_processes).
bool count_processes(ProcessCounts &out, const std::string &proc_root = "/proc");

// The five count fields of a log row: "total,running,sleeping,zombie,threads".
std::string count_fields(const ProcessCounts &counts);
