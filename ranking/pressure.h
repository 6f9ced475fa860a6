// Pressure stall information (PSI) for memory: the share of time some or all
// tasks waited for memory, as /proc/pressure/memory and a v2 cgroup's
// memory.pressure write it. Start with read_pressure. A kernel without PSI
// (or a v1 cgroup) has no such file: the figures are then absent, never 0.
// No X header may be included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <string>

// One line of a pressure file ("some" or "full").
struct PressureLine {
    bool present = false; // the line was there and parsed
    double avg10 = 0;     // % of the last 10 s, as the kernel writes it (0.00..100.00)
    double avg60 = 0;     // % of the last 60 s
    double avg300 = 0;    // % of the last 300 s
    int64_t total_us = 0; // stall time since boot (or cgroup creation), microseconds
};

struct PressureFigures {
    PressureLine some; // at least one task stalled
    PressureLine full; // all non-idle tasks stalled
    bool any() const { return some.present || full.present; }
};

// Parses the text of a pressure file; lines that do not parse are left
// absent. False when neither line parsed.
bool parse_pressure(const std::string &text, PressureFigures &out);

// Reads and parses a pressure file. False (figures absent) when the file is
// missing, unreadable (PSI disabled gives EOPNOTSUPP on read) or malformed.
bool read_pressure(const std::string &path, PressureFigures &out);
