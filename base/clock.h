// The one reading of the monotonic clock, for durations and deadlines.
#pragma once

#include <ctime>

// CLOCK_MONOTONIC now.
timespec monotonic_now();

// Seconds from `from` to `to` (negative when `to` is earlier).
double seconds_between(const timespec &from, const timespec &to);
