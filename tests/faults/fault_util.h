// Checks shared by the fault and load tests: what a metrics log must look
// like after any ending (whole rows only, one shutdown row, last), and a
// directory that cannot be created (a path through a regular file, which
// fails with ENOTDIR even for root), and a file system that is full.
#pragma once

#include <string>
#include <vector>

#include "tests/x11/xvfb.h" // read_file, write_file, file_exists

struct MetricsLogShape {
    int samples = 0;
    int shutdowns = 0;
    bool ends_with_shutdown = false;
};

// Parses a killrank metrics log. False with the reason when a line is not a
// whole header or row: a cut row, a glued row, a second header, a value that
// is not a number, a row after the shutdown row.
bool parse_metrics_log(const std::string &content, MetricsLogShape &shape, std::string &why);

// Sample rows among the whole lines of the log at `path` now (the worker may
// be half way through a row); 0 when the log is not well-formed.
int whole_samples(const std::string &path);

// A regular file `dir`/plain and the path `dir`/plain/sub/`name` beneath it.
std::string path_under_regular_file(const std::string &dir, const std::string &name);


// A 16 KiB tmpfs mounted on a fresh directory for one test (tests run as
// root), unmounted and removed again by the destructor. `error` says why it
// could not be mounted (the test then skips).
struct SmallFs {
    std::string dir;
    bool mounted = false;
    std::string error;
    SmallFs();
    ~SmallFs();
    SmallFs(const SmallFs &) = delete;
    SmallFs &operator=(const SmallFs &) = delete;
};

// Writes `first_line`, a newline and a filler line at `path` so that the
// file is `room` bytes short of a whole page, then fills the rest of its
// file system: afterwards exactly `room` more bytes fit into that file.
bool fill_up_leaving(const std::string &path, const std::string &first_line, size_t room);
