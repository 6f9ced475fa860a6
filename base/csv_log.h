// The CSV logs (the console sample log, the window's metrics log): one
// module for the header check, the refusal of foreign files, the locked
// append of whole rows and the repairs, each log declaring its columns.
// Several processes may share one log: every header check and row is one
// step under an exclusive file lock. Start at csv_log_open.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// What a log declares. Every CSV log begins "timestamp,app,event".
struct CsvLogKind {
    std::vector<std::string> columns; // the value columns after the three fixed ones
    // How an existing first line is cut before it is compared with the
    // header: at its first CR or LF (the console log), or by removing the CR
    // and LF characters at its end (the metrics log).
    bool cut_at_first_line_end = false;
};

// "timestamp,app,event" and ",<column>" per column.
std::string csv_header(const CsvLogKind &kind);
// The row text, "\n" included: the CSV timestamp, app and event, then one
// field per column (the value at the same index, empty when missing).
std::string csv_row(const CsvLogKind &kind, const std::string &app, const std::string &event,
                    const std::vector<std::string> &values);

enum class CsvStatus {
    ok,
    refused,      // the first line is another header: nothing was written
    cannot_open,  // the path could not be reached or opened (or is refused by its kind)
    cannot_write, // the write (or the lock) failed
};

struct CsvResult {
    CsvStatus status = CsvStatus::ok;
    std::string first_line; // refused: the line found, cut as the kind says
    std::string reason;     // cannot_open, cannot_write: strerror's text or a sentence
};

// The one text for a failed result, as both logs word it:
// "logging file P exists with different header 'L', expected 'H'; refusing
// to append/truncate", "cannot open logging file P: reason" or "cannot
// write logging file P: reason".
std::string csv_failure_text(const std::string &path, const CsvLogKind &kind,
                             const CsvResult &result);

// Opens the log at `path` for appending and writes, under the lock, what a
// first write needs (the header in a new or empty file, a newline after a
// cut last line) and then `first_row` (may be empty). An existing first line
// must be the header (cut as the kind says) or nothing is written.
// How the path is reached (base/safe_path.h): missing directories are made
// with mkdirat from the first existing one; a link another user can change
// is never followed, in the directories or at the last component; the last
// component is opened with O_NOFOLLOW, a new file with O_CREAT|O_EXCL, and
// an existing regular file must have exactly one link. A FIFO or character
// device is opened with O_NONBLOCK (a FIFO without a reader fails at once)
// and written, never read; a block device, socket or directory is refused.
// "/dev/stdout" is descriptor 1 itself. The handle is unbuffered, so that
// each row leaves in one write(2).
// On failure `file` stays null and nothing is left behind: a file this call
// created is removed again, and so are the directories it made.
CsvResult csv_log_open(const std::string &path, const CsvLogKind &kind,
                       const std::string &first_row, FILE *&file);

// Appends `row` to the open log `file` under the lock. Before it, repairs:
// a file with no links left (deleted or renamed away without a reopen) is
// replaced by the file at `path` (opened as csv_log_open does; on failure
// the old handle stays and the row is not written); an empty file (a log
// rotation truncated it) gets the header again, and so does a file cut to a
// part of its header; a last line without its newline gets one.
CsvResult csv_log_append(FILE *&file, const std::string &path, const CsvLogKind &kind,
                         const std::string &row);
