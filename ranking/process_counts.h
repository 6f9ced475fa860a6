// The process counts of the console sample log: how many processes, how many
// running, sleeping and zombie, and their threads. Start with
// count_processes; only a run with --logging pays for this second walk.
#pragma once

#include <string>

struct ProcessCounts {
    long total = 0;    // process directories listed under the root
    long running = 0;  // State R
    long sleeping = 0; // State S, D (uninterruptible) and I (idle kernel threads)
    long zombie = 0;   // State Z
    long threads = 0;  // sum of the Threads lines
};

// Walks `proc_root` (default "/proc") and reads the State and Threads lines
// of each <pid>/status. A process that vanishes or whose status cannot be
// read still counts in `total` (it was listed) but in no state and with no
// threads; stopped, traced and dead processes count only in `total`.
// False, with errno from opendir, when the root cannot be opened.
bool count_processes(ProcessCounts &out, const std::string &proc_root = "/proc");

// The five count fields of a log row: "total,running,sleeping,zombie,threads".
std::string count_fields(const ProcessCounts &counts);
