// File helpers shared by the two CSV logs and the PNG writer. The CSV logs
// may be shared by several processes: open_csv_log and append_csv_locked
// make every header check and row one step under an exclusive file lock.
#pragma once

#include <cstdio>
#include <string>

// Creates the directories leading to `path` (every non-empty prefix of the
// directory part except "."), ignoring mkdir's results: existing or
// impossible directories are left for the later open to report.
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

// What a CSV log's header check found at `path`.
enum class HeaderProbe {
    absent,     // no such file (ENOENT, ENOTDIR), an empty one, or not a regular file
    present,    // first line equals the expected header
    different,  // first line differs; `first_line` holds it (CR/LF cut)
    unreadable, // exists (or may exist) but cannot be read: never taken for a new file
};

struct HeaderCheck {
    HeaderProbe probe = HeaderProbe::absent;
    std::string first_line;  // the line read, line-end characters removed
    bool ends_in_newline = true; // false: the last byte of the file is not '\n'
};

// Reads the first line of an existing regular file (4096-byte buffer) and
// compares it with `expected`. The console log cuts the line at its first CR
// or LF (`cut_at_first_line_end`); the metrics log strips trailing CR and LF
// characters only. Only regular files are read: a FIFO, terminal
// or device (say /dev/stdout behind a pipe) would block or consume data, so
// any other existing path counts as having no header.
HeaderCheck check_csv_header(const std::string &path, const std::string &expected,
                             bool cut_at_first_line_end);

// Opens `path` for appending, creating it when missing: for reading too when
// it is a regular file (the locked step below reads the very file it appends
// to), write-only otherwise (a FIFO or a device is never read). Unbuffered,
// so that write_whole hands each row to one write(2). Null with errno set on
// failure.
FILE *open_csv_log(const std::string &path);

// What one append_csv_locked step did.
struct CsvAppend {
    bool ok = false;        // the text (and any header or newline put in front) is in the file
    bool refused = false;   // the first line is another header: nothing was written
    std::string first_line; // that line, when refused
    int error_number = 0;   // errno of the failed write or lock when neither ok nor refused
};

// Appends `row` (may be empty) to the CSV log `file` while holding an
// exclusive flock(2) on it, so that writers in other processes (two console
// runs, two windows) never write a second header or interleave their rows.
// Within the one locked step, for a regular file: on the `first_write`
// through this handle a non-empty file's first line must equal `header` (cut
// as check_csv_header cuts it) or nothing is written; an empty file (new, or
// truncated in place by a log rotation) gets `header` first; a last line
// without its newline gets one. Anything else (a FIFO, a device) gets the
// header on the first write only. Everything goes out together through
// write_whole, so a write that fails part-way is cut off again.
CsvAppend append_csv_locked(FILE *file, const std::string &header, const std::string &row,
                            bool first_write, bool cut_at_first_line_end);

// The whole of a small file (at most `limit` bytes, /proc and cgroup files),
// for readers that parse it themselves. False when it cannot be opened or a
// read fails (a /proc file of a process that exited, PSI switched off).
bool read_small_file(const std::string &path, std::string &text, size_t limit = 65536);
