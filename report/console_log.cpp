// The console sample log. One log stays open for the life of the process
// (runs naming the same path reuse it); the exit hook writes its shutdown row.
// The file is only ever appended to: an existing file with another header is
// refused, and one that cannot be read is not taken for a new one. How the
// file is reached, checked, locked and repaired is the CSV module's
// (base/csv_log.h); this file declares the columns and words the messages.
#include "report/console_log.h"

#include <cstdlib>

#include "base/csv_log.h"

namespace {

// timestamp,app,event,processes_total,processes_running,processes_sleeping,
// processes_zombie,threads_total; a first line is cut at its first CR or LF.
const CsvLogKind &log_kind()
{
    static const CsvLogKind kind{{"processes_total", "processes_running", "processes_sleeping",
                                  "processes_zombie", "threads_total"},
                                 true};
    return kind;
}

bool fail(ConsoleRun &run, const std::string &line)
{
    run.err.push_back(line);
    run.exit_code = 2;
    return false;
}

std::string failure_line(const std::string &path, const CsvResult &result)
{
    return "killrank: error: " + csv_failure_text(path, log_kind(), result);
}

// `counts` are the row's five count fields, joined by commas.
std::string row_text(const char *event, const std::string &counts)
{
    std::vector<std::string> values;
    size_t start = 0;
    for (size_t comma; (comma = counts.find(',', start)) != std::string::npos; start = comma + 1)
        values.push_back(counts.substr(start, comma - start));
    values.push_back(counts.substr(start));
    return csv_row(log_kind(), "killrank", event, values);
}

void close_log(ConsoleSampleLog &log)
{
    fclose(log.file);
    log.file = nullptr;
    log.path.clear();
}

void shutdown_hook() { console_log_shutdown(); }

// The open log at `path` takes the row; a file deleted meanwhile is
// replaced by the one at its path (csv_log_append).
bool append_to_open_log(ConsoleSampleLog &log, const std::string &path, ConsoleRun &run,
                        const std::string &counts)
{
    CsvResult written = csv_log_append(log.file, path, log_kind(), row_text("sample", counts));
    if (written.status == CsvStatus::ok)
        return true;
    close_log(log);
    return fail(run, failure_line(path, written));
}

// A new log: opened, checked and given its first row in one step, before
// a log open under another path is ended, so that a refused file leaves
// that log open. A log that cannot be opened or written has ended it.
bool open_new_log(ConsoleSampleLog &log, const std::string &path, ConsoleRun &run,
                  const std::string &counts)
{
    FILE *file = nullptr;
    CsvResult opened = csv_log_open(path, log_kind(), row_text("sample", counts), file);
    if (opened.status == CsvStatus::refused)
        return fail(run, failure_line(path, opened));
    if (log.file)
        console_log_shutdown();
    if (opened.status != CsvStatus::ok)
        return fail(run, failure_line(path, opened));
    log.file = file;
    log.path = path;
    // One registration is enough: the hook closes whatever log is open at exit.
    static bool hook_registered = false;
    if (!hook_registered)
        hook_registered = atexit(shutdown_hook) == 0;
    return true;
}

} // namespace

ConsoleSampleLog &console_sample_log()
{
    static ConsoleSampleLog log;
    return log;
}

bool console_log_sample(const std::string &path, ConsoleRun &run, const std::string &counts)
{
    ConsoleSampleLog &log = console_sample_log();
    if (log.file && log.path == path)
        return append_to_open_log(log, path, run, counts);
    return open_new_log(log, path, run, counts);
}

bool console_log_shutdown(std::string &error)
{
    ConsoleSampleLog &log = console_sample_log();
    if (!log.file)
        return true;
    std::string path = log.path;
    CsvResult written = csv_log_append(log.file, path, log_kind(), row_text("shutdown", ",,,,"));
    close_log(log);
    if (written.status != CsvStatus::ok)
        error = failure_line(path, written);
    return written.status == CsvStatus::ok;
}

void console_log_shutdown()
{
    std::string ignored; // at exit through the hook there is no one left to tell
    console_log_shutdown(ignored);
}
