// The console sample log. One log stays open for the life of the process
// (runs naming the same path reuse it); the exit hook writes its shutdown row.
// The file is only ever appended to: an existing file with another header is
// refused, and one that cannot be read is not taken for a new one.
#include "ranking/console_log.h"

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

// `lead` goes in front of the row (the header, or a newline that ends a
// foreign partial last line). False when the row did not reach the file.
bool write_row(FILE *f, const std::string &lead, const char *event)
{
    return write_whole(f, lead + csv_timestamp() + ",killrank," + event + ",,,,,\n");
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
    log.file = fopen(path.c_str(), "a");
    if (!log.file)
        return fail(run, string_printf("killrank: error: cannot open logging file %s",
                                       path.c_str()));
    // Unbuffered: each row leaves in one write, and nothing of a failed row
    // stays behind in a buffer to be written by the close.
    setvbuf(log.file, nullptr, _IONBF, 0);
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

bool console_log_sample(const std::string &path, ConsoleRun &run)
{
    make_parent_dirs(path);
    HeaderCheck check = check_csv_header(path, log_header, true);
    if (check.probe == HeaderProbe::different)
        return fail(run, string_printf("killrank: error: logging file %s exists with different "
                                       "header '%s', expected '%s'; refusing to append/truncate",
                                       path.c_str(), check.first_line.c_str(), log_header));
    if (check.probe == HeaderProbe::unreadable)
        return fail(run, string_printf("killrank: error: cannot open logging file %s",
                                       path.c_str()));
    ConsoleSampleLog &log = console_sample_log();
    if (log.file && log.path != path)
        console_log_shutdown();
    std::string lead = check.ends_in_newline ? "" : "\n";
    if (!log.file) {
        if (!open_log(log, path, run))
            return false;
        if (check.probe == HeaderProbe::absent)
            lead = std::string(log_header) + "\n";
    }
    if (!write_row(log.file, lead, "sample")) {
        close_log(log);
        return fail(run, string_printf("killrank: error: cannot write logging file %s",
                                       path.c_str()));
    }
    return true;
}

void console_log_shutdown()
{
    ConsoleSampleLog &log = console_sample_log();
    if (!log.file)
        return;
    write_row(log.file, "", "shutdown"); // at exit there is no one left to tell
    close_log(log);
}
