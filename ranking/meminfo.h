// The one reader of /proc/meminfo: the figures the ranking's totals and the
// window's log columns and the kernel's room (--headroom) take from it. Start with read_meminfo.
// No X header may be included anywhere under ranking/.
#pragma once

#include <string>

// The lines of meminfo killrank uses, in kB; -1 when the line is missing or
// malformed. A key that appears twice keeps its last value.
struct MeminfoFigures {
    long long mem_total_kb = -1;
    long long mem_free_kb = -1;
    long long mem_available_kb = -1;
    long long swap_total_kb = -1;
    long long swap_free_kb = -1;
    long long commit_limit_kb = -1; // what vm.overcommit_memory=2 lets be committed
    long long committed_as_kb = -1; // committed now
};

// Reads `path` with one read(2) into a stack buffer. False with an error
// text ("PATH: reason") when it cannot be opened or read.
bool read_meminfo(const std::string &path, MeminfoFigures &out, std::string &error);
