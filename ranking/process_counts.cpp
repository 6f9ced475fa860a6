// Process counts for the console sample log; see process_counts.h.
#include "ranking/process_counts.h"

#include "base/text.h"
#include "ranking/process_scan.h"

void count_process(ProcessCounts &c, const ScannedProcess &p)
{
    switch (p.memory.state) {
    case 'R':
        c.running++;
        break;
    case 'S':
    case 'D':
    case 'I':
        c.sleeping++;
        break;
    case 'Z':
        c.zombie++;
        break;
    // Also taken when no usable State line was read, as the state is then '\0' or '?'.
    default:
        break;
    }
    // A walked process holds -1 until its Threads line parses; adding that would lower the sum.
    if (p.threads > 0)
        c.threads += p.threads;
}

bool count_processes(ProcessCounts &out, const std::string &proc_root)
{
    out = ProcessCounts();
    ProcessWalk walk;
    walk.proc_root = proc_root;
    walk.fields = field_status_threads;
    // Gathered apart from `out`, so a walk that fails midway leaves the caller zeros, not partial
    // counts.
    ProcessCounts counts;
    bool ok = walk_processes(walk, [&counts](ScannedProcess &p) { count_process(counts, p); });
    if (!ok)
        return false;
    // Counted before each status is read, so it may exceed running + sleeping + zombie.
    counts.total = walk.listed;
    out = counts;
    return true;
}

std::string count_fields(const ProcessCounts &c)
{
    return string_printf("%ld,%ld,%ld,%ld,%ld", c.total, c.running, c.sleeping, c.zombie,
                         c.threads);
}
