// The one reader of /proc/meminfo: the figures the ranking's totals and the
// window's log columns take from it. Start with read_meminfo.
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
};

// Reads `path` with one read(2) into a stack buffer. False with an error
// text ("PATH: reason") when it cannot be opened or read.
bool read_meminfo(const std::string &path, MeminfoFigures &out, std::string &error);
