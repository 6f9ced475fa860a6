// A crowd of idle processes for the scan benchmarks: children that block in
// pause() so that /proc holds N more process directories. The set remembers
// every pid it started and ends exactly those, never anything by name.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// How the crowd's scores fall. Idle copies of one program tie; the kernel
// then orders them by age, which costs a ranking a read of each tied one's
// stat file where the tie decides what is shown.
enum class IdleScores {
    tied,     // every child at oom_score_adj 1000: the whole crowd ties at the top
    distinct, // the first 1,000 children at adj 1000, 999, ...; the rest at 0
};

struct IdleProcesses {
    std::vector<pid_t> pids; // children started and not yet ended, oldest first
    IdleScores scores = IdleScores::tied;
};

// How many more processes this user may start here, with a safety margin:
// the least of the RLIMIT_NPROC room, the pid_max and threads-max room and a
// pids cgroup limit when one is set. `limits` names the tightest one.
long idle_process_room(std::string &limits);

// Grows the set to `count` children. Returns false with a reason when fork
// fails part-way; the children started so far stay in the set.
bool grow_idle_processes(IdleProcesses &set, size_t count, std::string &error);

// SIGKILL and reap every child in the set, then empty it.
void end_idle_processes(IdleProcesses &set);

// Numeric entries in /proc right now: every process, ours and everyone's.
long count_proc_processes();
