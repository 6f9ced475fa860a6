// The console sample log. One log stays open for the life of the process
// (runs naming the same path reuse it); the exit hook writes its shutdown row.
// The file is only ever appended to: an existing file with another header is
// refused, and one that cannot be read is not taken for a new one. Several
// processes may share one log: every row is written under a file lock.
#include "report/console_log.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/text.h"

namespace {

const char *const log_header =
    "timestamp,app,event,processes_total,processes_running,processes_sleeping,"
    "processes_zombie,threads_total";

bool fail(ConsoleRun &run, const std::string &line)
{
    run.err.push_back(line);
    run.exit_code = 2;
    return false;
}

// One row under the file lock (see append_csv_locked): the header goes in
// front of it when the file is empty, a newline when a foreign last line
// lacks one. On the first write through a handle the first line is checked
// again under the lock, since another process may have written the file
// between the header check and the open.
// `counts` are the row's five count fields.
CsvAppend write_row(FILE *f, const char *event, bool first_write,
                    const std::string &counts = ",,,,")
{
    return append_csv_locked(f, log_header,
                             csv_timestamp() + ",killrank," + event + "," + counts + "\n",
                             first_write, true);
}

std::string refusal(const std::string &path, const std::string &line)
{
    return string_printf("killrank: error: logging file %s exists with different header '%s', "
                         "expected '%s'; refusing to append/truncate",
                         path.c_str(), line.c_str(), log_header);
}

std::string write_failure(const std::string &path)
{
    return string_printf("killrank: error: cannot write logging file %s", path.c_str());
}

void close_log(ConsoleSampleLog &log)
{
    fclose(log.file);
    log.file = nullptr;
    log.path.clear();
}

void shutdown_hook() { console_log_shutdown(); }

bool open_log(ConsoleSampleLog &log, const std::string &path, ConsoleRun &run)
{
    // O_APPEND and unbuffered: each row leaves in one write(2) at the end
    // of the file, and nothing of a failed row stays behind in a buffer.
    log.file = open_csv_log(path);
    if (!log.file)
        return fail(run, string_printf("killrank: error: cannot open logging file %s",
                                       path.c_str()));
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
    make_parent_dirs(path);
    HeaderCheck check = check_csv_header(path, log_header, true);
    if (check.probe == HeaderProbe::different)
        return fail(run, refusal(path, check.first_line));
    if (check.probe == HeaderProbe::unreadable)
        return fail(run, string_printf("killrank: error: cannot open logging file %s",
                                       path.c_str()));
    ConsoleSampleLog &log = console_sample_log();
    if (log.file && log.path != path)
        console_log_shutdown();
    bool first_write = !log.file;
    if (first_write && !open_log(log, path, run))
        return false;
    CsvAppend written = write_row(log.file, "sample", first_write, counts);
    if (written.ok)
        return true;
    close_log(log);
    return fail(run, written.refused ? refusal(path, written.first_line) : write_failure(path));
}

bool console_log_shutdown(std::string &error)
{
    ConsoleSampleLog &log = console_sample_log();
    if (!log.file)
        return true;
    std::string path = log.path;
    bool ok = write_row(log.file, "shutdown", false).ok;
    close_log(log);
    if (!ok)
        error = write_failure(path);
    return ok;
}

void console_log_shutdown()
{
    std::string ignored; // at exit through the hook there is no one left to tell
    console_log_shutdown(ignored);
}
