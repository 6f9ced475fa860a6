// File helpers shared by the CSV logs (base/csv_log.h) and the whole-file
// writer (base/atomic_write.h): the directory walk, the whole-buffer write
// of a row and the CSV timestamp; and the read of a small file.
#pragma once

#include <cstdio>
#include <string>

// Creates the directories leading to `path` (every non-empty prefix of the
// directory part except "."), ignoring the results: existing or impossible
// directories are left for the later open to report. The walk is
// walk_to_parent's (base/safe_path.h): mkdirat from the first existing
// directory, never through a link another user can change.
void make_parent_dirs(const std::string &path);

// Writes all of `text` to `file` and flushes it; false when any of it did
// not reach the file. A write that fails part-way (a full disk, a file size
// limit) has its fragment cut off again, so that a log never ends in half a
// row and the next row is not glued to one; only growth this call can
// account for is removed, and only from a regular file. The stream's error
// flag is cleared for the next try; errno tells the failure.
bool write_whole(FILE *file, const std::string &text);

// UTC wall-clock time with one-second resolution, "%Y-%m-%dT%H:%M:%SZ".
std::string csv_timestamp();

// The whole of a small file (at most `limit` bytes, /proc and cgroup files),
// for readers that parse it themselves. False when it cannot be opened or a
// read fails (a /proc file of a process that exited, PSI switched off).
bool read_small_file(const std::string &path, std::string &text, size_t limit = 65536);
