// The monotonic clock; see clock.h.
#include "base/clock.h"

timespec monotonic_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

double seconds_between(const timespec &from, const timespec &to)
{
    // The nanosecond difference may be negative: from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2.
    return double(to.tv_sec - from.tv_sec) + double(to.tv_nsec - from.tv_nsec) / 1e9;
}
